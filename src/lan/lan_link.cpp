/*
 * Runs the desktop's LAN server lifecycle on the main thread. start sets the state to Starting and
 * posts the server start. The server's callbacks then move the state to Running or Failed, and a
 * port conflict walks through the configured port range. The server and the discovery responder
 * are created on first use, and discovery runs only while the state is Running and a user is
 * signed in. A shared alive_ flag, read through weak pointers, keeps deferred calls and
 * notifications from reaching a destroyed object.
 */
#include "lan/lan_link.h"

#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_address.h"
#include "lan/log_categories.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"

namespace tn {

namespace {

// Everything an error says, for the "详细错误" line.
QString fullDescription(const AppError& error)
{
    // Puts the domain, code and description on one line. The debug text and each underlying error
    // are appended recursively, so a chain of two errors yields two "Error Domain" parts.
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

QString LanLink::ServerState::caseName() const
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
    // Reached only for a value outside the enum, which is treated as stopped.
    return QStringLiteral("stopped");
}

QString LanLink::ServerState::text() const
{
    if (kind == Kind::Failed) {
        return QStringLiteral("failed(\"%1\")").arg(failure);
    }
    return caseName();
}

LanLink::LanLink(Config config, Environment environment)
    : config_(std::move(config))
    , env_(std::move(environment))
{
    // Defaults are filled in here, so callers may pass an empty environment.
    if (!env_.networkMonitor) {
        env_.networkMonitor = &NetworkMonitor::shared();
    }
    if (!env_.localIPv4Address) {
        env_.localIPv4Address = [] { return localIPv4Address(preferredInterfaceName()); };
    }
    // The observable port starts at the range's first port; start replaces it with the stored
    // preference.
    port.set(config_.firstPort);

    // The observer holds only a weak copy. lock() succeeds while the member alive_ still exists,
    // so a notification arriving after destruction does nothing.
    std::weak_ptr<bool> alive = alive_;
    networkMonitorObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::NetworkMonitorDidChange), nullptr, NotificationCenter::Delivery::Posting,
        [this, alive](const Notification&) {
            if (alive.lock()) {
                handleNetworkChange();
            }
        });
}

LanLink::~LanLink()
{
    *alive_ = false;
    // The server's thread stops here, before the rest of the link goes.
    webSocketService_.reset();
}

void LanLink::post(std::function<void(LanLink&)> fn)
{
    std::weak_ptr<bool> alive = alive_;
    // The check happens when the task runs, not when it is posted, so a LanLink destroyed in
    // between drops the task.
    MainThread::post([this, alive, fn = std::move(fn)] {
        if (alive.lock()) {
            fn(*this);
        }
    });
}

QString LanLink::lookUpAddress() const
{
    // Loopback text stands in when no interface qualifies; isUsableLanAddress rejects it.
    return env_.localIPv4Address().value_or(QStringLiteral("127.0.0.1"));
}

// ---- start ----------------------------------------------------------------------------------------

void LanLink::start()
{
    // After shutDown, start never brings the server back.
    if (shutDown_) {
        return;
    }
    const ServerState current = state.get();
    // Only Stopped and Failed pass this test. A start while one is already under way, or while the
    // server runs or stops, is logged and ignored.
    if (current.kind == ServerState::Kind::Starting || current.kind == ServerState::Kind::Running
        || current.kind == ServerState::Kind::Stopping) {
        logInfo(LogCategory::Main, QStringLiteral("start 被忽略：当前状态=") + current.caseName());
        return;
    }
    // Each start begins again from the stored preference with a zero conflict count, so the retry
    // walk covers the whole range anew.
    port.set(preferredPort());
    consecutivePortsInUse_ = 0;
    ipAddress.set(lookUpAddress());
    state.set(ServerState::of(ServerState::Kind::Starting));
    logInfo(LogCategory::State, QStringLiteral("ServerState 已设为 starting"));
    // The hook runs before the server start is posted, so it finishes before the server is
    // started.
    serverWillStart();
    logInfo(LogCategory::Main, QStringLiteral("准备启动：ip=%1，port=%2，wsPath=/ws").arg(ipAddress.get()).arg(port.get()));
    // The server start is posted, so the state is already Starting and the address already logged
    // before any server callback can arrive.
    post([](LanLink& self) {
        logInfo(LogCategory::Main, QStringLiteral("即将调用 webSocketService.start(port: %1)").arg(self.port.get()));
        self.webSocketService().start(self.port.get());
    });
    logInfo(LogCategory::Main, QStringLiteral("已发起启动请求（%1 端口：%2）").arg(WebSocketServerService::frameworkName()).arg(port.get()));
}

WebSocketServerService& LanLink::webSocketService()
{
    // Created on the first call. guarded wraps each pointer-to-member in a lambda that forwards
    // its arguments only while alive_ still exists, so server callbacks that arrive late do
    // nothing.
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
        callbacks.onServerStarted = guarded(&LanLink::handleServerStarted);
        callbacks.onServerStartFailed = guarded(&LanLink::handleServerStartFailed);
        callbacks.onClientConnected = guarded(&LanLink::handleLanClientConnected);
        callbacks.onClientDisconnected = guarded(&LanLink::handleLanClientDisconnected);
        // Text from the phone goes straight to the virtual phoneTextReceived.
        callbacks.onPlainTextReceived = guarded(&LanLink::phoneTextReceived);
        webSocketService_ = std::make_unique<WebSocketServerService>(std::move(callbacks), phoneLink_, config_.lan);
    }
    return *webSocketService_;
}

DiscoveryService& LanLink::discoveryService()
{
    if (!discoveryService_) {
        std::weak_ptr<bool> alive = alive_;
        // Also created on first use. It shares the link's address lookup function and sends its
        // alert texts to showRuntimeAlert while the link exists.
        discoveryService_ = std::make_unique<DiscoveryService>(
            config_.discovery,
            [this, alive](const QString& text) {
                if (alive.lock()) {
                    showRuntimeAlert(text);
                }
            },
            env_.localIPv4Address);
    }
    return *discoveryService_;
}

void LanLink::updateDiscoveryState()
{
    // Decided when the task runs, so the state and sign-in at that moment count, not those at the
    // call.
    post([](LanLink& self) {
        if (self.shutDown_) {
            return;
        }
        if (self.state.get().kind == ServerState::Kind::Running && self.isSignedIn()) {
            self.discoveryService().start(self.port.get());
        } else {
            self.discoveryService().stop();
        }
    });
}

void LanLink::shutDown()
{
    // Set first, so discovery updates still queued and any later start call do nothing.
    shutDown_ = true;
    // Made when it was not: whoever asks for the server later finds it shut down.
    webSocketService().shutDown();
    // Destroying the responder closes its socket. updateDiscoveryState tests shutDown_ before it
    // could create a new one.
    discoveryService_.reset();
}

// ---- the LAN server's callbacks -----------------------------------------------------------------------

void LanLink::handleServerStarted(int listeningPort)
{
    // The port the server reports replaces the one requested.
    port.set(listeningPort);
    consecutivePortsInUse_ = 0;
    // Set before updateDiscoveryState, whose task tests for Running.
    state.set(ServerState::of(ServerState::Kind::Running));
    updateDiscoveryState();
    logInfo(LogCategory::Main, QStringLiteral("启动成功：ws://%1:%2/ws").arg(ipAddress.get()).arg(port.get()));
}

void LanLink::handleServerStartFailed(const AppError& error, bool addressInUse)
{
    // With the default 8080–8099 range this is 20 ports.
    const int portCount = config_.lastPort - config_.firstPort + 1;
    // Retries while the count of conflicts in a row stays below the range size. Starting at 8095
    // with every port taken, the 20th conflict stops the walk, after 8095–8099 and 8080–8094 were
    // tried.
    if (addressInUse && ++consecutivePortsInUse_ < portCount) {
        const int old = port.get();
        // Wraps from lastPort to firstPort, so 8099 is followed by 8080.
        const int next = old + 1 <= config_.lastPort ? old + 1 : config_.firstPort;
        // Saved as the preference, so the next start begins from this port.
        Settings::PreferredPort.set(next);
        port.set(next);
        state.set(ServerState::of(ServerState::Kind::Starting));
        // Straight to the server: the address and the pasteboard watch stay as they are.
        post([](LanLink& self) { self.webSocketService().start(self.port.get()); });
        logWarn(LogCategory::Main, QStringLiteral("端口 %1 冲突，正在重试端口 %2").arg(old).arg(next));
        return;
    }
    // Any other error, or every port of the range taken in turn: the server stays down until the next start.
    consecutivePortsInUse_ = 0;
    // A conflict on every port gets its own message; other errors keep their own description.
    const QString description =
        addressInUse ? QStringLiteral("端口 %1-%2 均被占用，无法启动局域网服务").arg(config_.firstPort).arg(config_.lastPort)
                     : error.description;
    state.set(ServerState::failed(description));
    logError(LogCategory::Main, QStringLiteral("启动失败：") + description);
    logError(LogCategory::Main, QStringLiteral("详细错误：") + fullDescription(error));
}

void LanLink::handleLanClientConnected(const QString& description)
{
    // A phone that connects while no user is signed in is disconnected at once, and
    // isClientConnected stays false.
    if (isSignedIn()) {
        isClientConnected.set(true);
        logInfo(LogCategory::Main, QStringLiteral("客户端已连接：") + description);
        return;
    }
    logWarn(LogCategory::Main, QStringLiteral("客户端连接被拒绝：尚未登录 ") + description);
    webSocketService().disconnectClient();
}

void LanLink::handleLanClientDisconnected(const QString& description)
{
    isClientConnected.set(false);
    logInfo(LogCategory::Main, QStringLiteral("客户端已断开：") + description);
    // Virtual: a subclass can report the address again after the phone leaves.
    reportDesktopAttributes();
}

// Empty in the base class; the text argument is ignored here.
void LanLink::reportDesktopAttributes(const std::optional<QString>&)
{
}

} // namespace tn
