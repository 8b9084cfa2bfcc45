#include "lan/lan_link.h"

#include "net/network_monitor.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_address.h"
#include "lan/phone_link.h"
#include "lan/web_socket_server_service.h"
#include "platform/qt/qt_pasteboard.h"

#include <QTimer>

namespace tn {

namespace {

const QString kMainCategory = QStringLiteral("主服务");
const QString kStateCategory = QStringLiteral("状态");

QString key(const char* k)
{
    return QString::fromLatin1(k);
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Everything an error says, for the "详细错误" line.
QString fullDescription(const AppError& error)
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.description);
    if (!error.debugDescription.isEmpty()) {
        text += QStringLiteral(" (") + error.debugDescription + QLatin1Char(')');
    }
    if (error.underlying) {
        text += QStringLiteral(" UnderlyingError=") + fullDescription(*error.underlying);
    }
    return text;
}

} // namespace

QString ServerController::ServerState::caseName() const
{
    switch (kind) {
    case Kind::Failed:
        return QStringLiteral("failed");
    case Kind::Stopped:
        return QStringLiteral("stopped");
    case Kind::Starting:
        return QStringLiteral("starting");
    case Kind::Running:
        return QStringLiteral("running");
    case Kind::Stopping:
        return QStringLiteral("stopping");
    }
    return QStringLiteral("stopped");
}

QString ServerController::ServerState::text() const
{
    if (kind == Kind::Failed) {
        return QStringLiteral("failed(\"%1\")").arg(failure);
    }
    return caseName();
}

ServerController& ServerController::shared()
{
    static ServerController controller;
    return controller;
}

ServerController::ServerController(Config config, Environment environment)
    : config_(std::move(config))
    , env_(std::move(environment))
{
    if (!env_.pasteboard) {
        env_.pasteboard = &QtPasteboard::general();
    }
    if (!env_.networkMonitor) {
        env_.networkMonitor = &NetworkMonitor::shared();
    }
    if (!env_.lanHooks) {
        env_.lanHooks = &LanSendHooks::shared();
    }
    if (!env_.localIPv4Address) {
        env_.localIPv4Address = [] { return localIPv4Address(preferredInterfaceName()); };
    }
    port.set(config_.firstPort);
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    restoreStoredAccount();

    std::weak_ptr<bool> alive = alive_;
    networkMonitorObserver_ = NotificationCenter::defaultCenter().addObserver(
        key(Notifications::NetworkMonitorDidChange), nullptr, NotificationCenter::Delivery::Posting,
        [this, alive](const Notification&) {
            if (alive.lock()) {
                handleNetworkChange();
            }
        });

    const QString nickname = savedUserNickname.get();
    logInfo(kStateCategory, QStringLiteral("ServerController 初始化：isLoggedIn=%1，savedNickname=%2")
                                .arg(boolText(isLoggedIn.get()), nickname.isEmpty() ? QStringLiteral("-") : nickname));
}

ServerController::~ServerController()
{
    *alive_ = false;
    // The server's thread stops here, before the rest of the controller goes.
    webSocketService_.reset();
}

void ServerController::restoreStoredAccount()
{
    // The account layer owns sign-in and sign-out; at creation the controller only takes what is stored.
    latestTicketId = SettingsStore::shared().string(key(SettingsKeys::TicketID));
    latestAuthToken = SecretStore::shared().read(key(SettingsKeys::AccessToken));
    savedUserNickname.set(SettingsStore::shared().string(key(SettingsKeys::UserNickname)).value_or(QString()));
    savedUserAvatarURL.set(SettingsStore::shared().string(key(SettingsKeys::UserAvatarURL)).value_or(QString()));
    isLoggedIn.set(latestAuthToken.has_value() && !latestAuthToken->isEmpty());
}

void ServerController::post(std::function<void(ServerController&)> fn)
{
    std::weak_ptr<bool> alive = alive_;
    MainThread::post([this, alive, fn = std::move(fn)] {
        if (alive.lock()) {
            fn(*this);
        }
    });
}

QString ServerController::lookUpAddress() const
{
    return env_.localIPv4Address().value_or(QStringLiteral("127.0.0.1"));
}

QString ServerController::textFingerprint(const QString& text)
{
    return QStringLiteral("text:") + QString::number(static_cast<qint64>(qHash(text)));
}

// ---- start ----------------------------------------------------------------------------------------

void ServerController::startServices()
{
    start();
    if (isLoggedIn.get()) {
        reportDesktopAttributes();
        if (accountHooks.connectGateway) {
            accountHooks.connectGateway(*this);
        }
    }
}

void ServerController::start()
{
    const ServerState current = state.get();
    if (current.kind == ServerState::Kind::Starting || current.kind == ServerState::Kind::Running
        || current.kind == ServerState::Kind::Stopping) {
        logInfo(kMainCategory, QStringLiteral("start 被忽略：当前状态=") + current.caseName());
        return;
    }
    port.set(preferredPort());
    consecutivePortsInUse_ = 0;
    ipAddress.set(lookUpAddress());
    state.set(ServerState::of(ServerState::Kind::Starting));
    logInfo(kStateCategory, QStringLiteral("ServerState 已设为 starting"));
    startClipboardWatch();
    logInfo(kMainCategory, QStringLiteral("准备启动：ip=%1，port=%2，wsPath=/ws").arg(ipAddress.get()).arg(port.get()));
    post([](ServerController& self) {
        logInfo(kMainCategory, QStringLiteral("即将调用 webSocketService.start(port: %1)").arg(self.port.get()));
        self.webSocketService().start(self.port.get());
    });
    logInfo(kMainCategory, QStringLiteral("已发起启动请求（%1 端口：%2）").arg(WebSocketServerService::frameworkName()).arg(port.get()));
}

WebSocketServerService& ServerController::webSocketService()
{
    if (!webSocketService_) {
        std::weak_ptr<bool> alive = alive_;
        auto guarded = [this, alive](auto fn) {
            return [this, alive, fn](auto&&... args) {
                if (alive.lock()) {
                    (this->*fn)(std::forward<decltype(args)>(args)...);
                }
            };
        };
        WebSocketServerService::Callbacks callbacks;
        callbacks.onServerStarted = guarded(&ServerController::handleServerStarted);
        callbacks.onServerStartFailed = guarded(&ServerController::handleServerStartFailed);
        callbacks.onClientConnected = guarded(&ServerController::handleLanClientConnected);
        callbacks.onClientDisconnected = guarded(&ServerController::handleLanClientDisconnected);
        callbacks.onPlainTextReceived = guarded(&ServerController::writePhoneTextToPasteboard);
        webSocketService_ = std::make_unique<WebSocketServerService>(std::move(callbacks), config_.lan, env_.lanHooks);
    }
    return *webSocketService_;
}

DiscoveryService& ServerController::discoveryService()
{
    if (!discoveryService_) {
        std::weak_ptr<bool> alive = alive_;
        discoveryService_ = std::make_unique<DiscoveryService>(
            config_.discovery,
            [this, alive](const QString& text) {
                if (alive.lock()) {
                    runtimeAlertMessage.set(text);
                }
            },
            env_.localIPv4Address);
    }
    return *discoveryService_;
}

void ServerController::updateDiscoveryState()
{
    post([](ServerController& self) {
        if (self.state.get().kind == ServerState::Kind::Running && self.isLoggedIn.get()) {
            self.discoveryService().start(self.port.get());
        } else {
            self.discoveryService().stop();
        }
    });
}

// ---- the LAN server's callbacks -----------------------------------------------------------------------

void ServerController::handleServerStarted(int listeningPort)
{
    port.set(listeningPort);
    consecutivePortsInUse_ = 0;
    state.set(ServerState::of(ServerState::Kind::Running));
    updateDiscoveryState();
    logInfo(kMainCategory, QStringLiteral("启动成功：ws://%1:%2/ws").arg(ipAddress.get()).arg(port.get()));
}

void ServerController::handleServerStartFailed(const AppError& error, bool addressInUse)
{
    const int portCount = config_.lastPort - config_.firstPort + 1;
    if (addressInUse && ++consecutivePortsInUse_ < portCount) {
        const int old = port.get();
        const int next = old + 1 <= config_.lastPort ? old + 1 : config_.firstPort;
        SettingsStore::shared().set(key(SettingsKeys::PreferredPort), next);
        port.set(next);
        state.set(ServerState::of(ServerState::Kind::Starting));
        // Straight to the server: the address and the pasteboard watch stay as they are.
        post([](ServerController& self) { self.webSocketService().start(self.port.get()); });
        logWarn(kMainCategory, QStringLiteral("端口 %1 冲突，正在重试端口 %2").arg(old).arg(next));
        return;
    }
    // Any other error, or every port of the range taken in turn: the server stays down until the next start.
    consecutivePortsInUse_ = 0;
    const QString description =
        addressInUse ? QStringLiteral("端口 %1-%2 均被占用，无法启动局域网服务").arg(config_.firstPort).arg(config_.lastPort)
                     : error.description;
    state.set(ServerState::failed(description));
    logError(kMainCategory, QStringLiteral("启动失败：") + description);
    logError(kMainCategory, QStringLiteral("详细错误：") + fullDescription(error));
}

void ServerController::handleLanClientConnected(const QString& description)
{
    if (isLoggedIn.get()) {
        isClientConnected.set(true);
        logInfo(kMainCategory, QStringLiteral("客户端已连接：") + description);
        return;
    }
    logWarn(kMainCategory, QStringLiteral("客户端连接被拒绝：尚未登录 ") + description);
    webSocketService().disconnectClient();
}

void ServerController::handleLanClientDisconnected(const QString& description)
{
    isClientConnected.set(false);
    logInfo(kMainCategory, QStringLiteral("客户端已断开：") + description);
    reportDesktopAttributes();
}

void ServerController::writePhoneTextToPasteboard(const QString& text)
{
    const QString category = QStringLiteral("剪贴板");
    if (!isLoggedIn.get()) {
        // A phone that is being refused may still get a message in before its socket closes.
        logWarn(category, QStringLiteral("尚未登录，忽略来自 iOS 的文本"));
        return;
    }
    suppressNextClipboardSync = true;
    if (!env_.pasteboard->clearAndWriteString(text)) {
        suppressNextClipboardSync = false;
        logWarn(category, QStringLiteral("写入来自 iOS 的文本到剪贴板失败"));
        return;
    }
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    suppressNextClipboardSync = false;
    lastInboundClipboardFingerprint = textFingerprint(text);
    // The text itself never goes to the log: it may be a password.
    logInfo(category, QStringLiteral("已将来自 iOS 的文本写入剪贴板（%1 chars）").arg(text.size()));
}

void ServerController::reportDesktopAttributes(const std::optional<QString>& text)
{
    if (accountHooks.reportDesktopAttributes) {
        accountHooks.reportDesktopAttributes(*this, text);
    }
}

} // namespace tn
