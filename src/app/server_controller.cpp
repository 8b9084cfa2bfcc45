#include "app/server_controller.h"

#include "account/gateway_web_socket_client.h"
#include "capture/log_categories.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "core/app_logger.h"
#include "lan/log_categories.h"
#include "lan/web_socket_server_service.h"
#include "platform/qt/qt_pasteboard.h"

namespace tn {

ServerController& ServerController::shared()
{
    static ServerController controller{[] {
        Config config;
        config.discovery = DiscoveryConfig::fromEnvironment();
        return config;
    }()};
    // The application's account is never released: its network objects must not be torn down after the
    // application object.
    controller.keepAccountAtExit_ = true;
    return controller;
}

ServerController::ServerController(Config config, Environment environment)
    : LanLink(config, environment)
{
    if (!environment.pasteboard) {
        environment.pasteboard = &QtPasteboard::general();
    }
    if (!environment.gateway) {
        environment.gateway = GatewayWebSocketClient::shared();
    }
    if (!environment.account) {
        environment.account = Account::defaultConfig();
    }
    if (!environment.screenshotMonitor) {
        environment.screenshotMonitor = &ScreenshotFileMonitor::shared();
    }
    // The account restores the stored account at once.
    account_ = std::make_unique<Account>(accountSide_, std::move(*environment.account), environment.gateway);
    PasteboardWatcher::Environment watch;
    watch.pasteboard = environment.pasteboard;
    watch.isPhoneReachable = [this] { return isPhoneReachable(); };
    watch.screenshotMonitor = environment.screenshotMonitor;
    watch.store = environment.store;
    pasteboardWatcher_ = std::make_unique<PasteboardWatcher>(config.pasteboard, std::move(watch));

    // A code on screen carries the address and port the phone connects to: when the server moves to
    // another port (a conflict at start) or the address changes, the code shown follows.
    const auto followAddress = [this](const auto&) { refreshShownQRCode(); };
    addressObservers_.push_back(ipAddress.subscribeChanges(followAddress));
    addressObservers_.push_back(port.subscribeChanges(followAddress));

    const QString nickname = savedUserNickname.get();
    logInfo(LogCategory::State, QStringLiteral("ServerController 初始化：isLoggedIn=%1，savedNickname=%2")
                                       .arg(boolText(isLoggedIn.get()), nickname.isEmpty() ? QStringLiteral("-") : nickname));
}

ServerController::~ServerController()
{
    if (keepAccountAtExit_) {
        (void)account_.release();
    }
}

void ServerController::refreshShownQRCode()
{
    if (isLoggedIn.get() || !latestTicketId || !qrCodePayload.get()) {
        return;
    }
    const auto payload = QRSignInFlow::makeQRCodePayloadString(*latestTicketId, ipAddress.get(), port.get());
    if (payload && payload != qrCodePayload.get()) {
        qrCodePayload.set(payload);
    }
}

void ServerController::AccountSide::disconnectClient()
{
    controller_.webSocketService().disconnectClient();
}

void ServerController::startServices()
{
    start();
    if (isLoggedIn.get()) {
        reportDesktopAttributes();
        account_->session().gateway().connect();
    }
}

void ServerController::startClipboardWatch()
{
    pasteboardWatcher_->startClipboardWatch();
}

void ServerController::writePhoneTextToPasteboard(const QString& text)
{
    if (!isLoggedIn.get()) {
        // A phone that is being refused may still get a message in before its socket closes.
        logWarn(LogCategory::Clipboard, QStringLiteral("尚未登录，忽略来自 iOS 的文本"));
        return;
    }
    pasteboardWatcher_->writePhoneText(text);
}

bool ServerController::isPhoneReachable() const
{
    return account_->session().isPhoneReachable();
}

void ServerController::reportDesktopAttributes(const std::optional<QString>& text)
{
    account_->session().reportDesktopAttributes(text);
}

} // namespace tn
