#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "core/observable.h"
#include "lan/discovery_service.h"
#include "lan/lan_server_config.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tn {

class LanSendHooks;
class NetworkMonitor;
class Pasteboard;
class SavePanel;
class WebSocketServerService;

// Ports, periods and limits of the server controller; production values by default.
struct ServerControllerConfig {
    int firstPort = 8080;
    int lastPort = 8099;
    Ms pasteboardPollInterval{350};
    LanServerConfig lan;
    DiscoveryConfig discovery;
};

// What the server controller works with; each default is the system's own.
struct ServerControllerEnvironment {
    Pasteboard* pasteboard = nullptr;         // the general pasteboard
    NetworkMonitor* networkMonitor = nullptr; // NetworkMonitor::shared()
    LanSendHooks* lanHooks = nullptr;         // LanSendHooks::shared()
    // The desktop's LAN IPv4 address, none when there is no usable interface.
    std::function<std::optional<QString>()> localIPv4Address;
};

// The one shared state object of the running application, on the main thread: the LAN server's state,
// port and address, the reaction to network changes, the phone's text on the pasteboard and the watch
// of the pasteboard, the sign-in state with the stored account, and the user-facing alert texts.
//
// Other layers add to it through hooks, installed once at start-up (the LAN library depends on none of
// them): the account layer reports the desktop's address and connects the gateway (AccountHooks); the
// capture layer reads pasteboard changes and watches the screenshot folder (CaptureHooks). Every hook
// left empty does nothing.
class ServerController {
public:
    struct ServerState {
        enum class Kind { Failed, Stopped, Starting, Running, Stopping };
        Kind kind = Kind::Stopped;
        QString failure; // only for Failed

        static ServerState failed(QString text) { return {Kind::Failed, std::move(text)}; }
        static ServerState of(Kind kind) { return {kind, {}}; }
        // The case name: "stopped", "starting", "running", "stopping", "failed".
        QString caseName() const;
        // The case name, or failed("…") with the failure text.
        QString text() const;
        bool operator==(const ServerState&) const = default;
    };

    enum class QRTicketStatus { Unspecified = 0, Pending = 1, Scanned = 2, Confirmed = 3, NotFound = 4 };

    // Installed by the account layer.
    struct AccountHooks {
        // Reports the desktop's address to the service: "ip:port" of the controller when text is none.
        // Called when the LAN phone disconnects, after a network change that changed the address (while
        // signed in), by startServices while signed in, and by the server-address alert. It is the hook's
        // business to do nothing while nobody is signed in.
        std::function<void(ServerController&, const std::optional<QString>& text)> reportDesktopAttributes;
        // Connects the cloud gateway; called by startServices while signed in.
        std::function<void(ServerController&)> connectGateway;
    };

    // Installed by the capture layer.
    struct CaptureHooks {
        // Fingerprint of the pasteboard's current content for the echo test. When empty, the text
        // fingerprint of the pasteboard's plain text is used.
        std::function<std::optional<QString>()> pasteboardFingerprint;
        // Hands on a pasteboard change that is not the phone's own text (the pasteboard watcher).
        std::function<void()> handOnPasteboardChange;
        // Installs the screenshot-folder monitor's callback and starts the monitor.
        std::function<void(std::function<void(const QString& path)> onScreenshotDetected)> startScreenshotMonitor;
    };

    using Config = ServerControllerConfig;
    using Environment = ServerControllerEnvironment;

    static ServerController& shared();

    // Restores the stored account and subscribes to network changes.
    explicit ServerController(Config config = {}, Environment environment = {});
    ~ServerController();
    ServerController(const ServerController&) = delete;
    ServerController& operator=(const ServerController&) = delete;

    // ---- observable state (every assignment is announced) ----
    Observable<ServerState> state{ServerState{}};
    Observable<QString> ipAddress{QString()};
    Observable<bool> isClientConnected{false};
    Observable<std::optional<QString>> runtimeAlertMessage{std::nullopt};
    Observable<std::optional<QString>> exportAlertMessage{std::nullopt};
    Observable<std::optional<QString>> qrCodePayload{std::nullopt};
    Observable<QRTicketStatus> qrTicketStatus{QRTicketStatus::Unspecified};
    Observable<bool> isLoggingIn{false};
    Observable<bool> isFetchingQRCode{false};
    Observable<bool> isCheckingQRCodeStatus{false};
    Observable<bool> isScanningQRCodeTicket{false};
    Observable<bool> isConfirmingQRCodeTicket{false};
    Observable<bool> isExchangingToken{false};
    Observable<bool> isCancellingQRCode{false};
    Observable<bool> isFetchingUser{false};
    Observable<bool> isLoggedIn{false};
    Observable<bool> shouldShowQRCancelButton{false};
    Observable<bool> shouldShowFetchQRButton{false};
    Observable<int> qrStatusRefreshTick{0};
    Observable<double> qrStatusRefreshCountdown{0};
    Observable<QString> qrScannedAvatarURL{QString()};
    Observable<QString> qrScannedNickname{QString()};
    Observable<QString> savedUserNickname{QString()};
    Observable<QString> savedUserAvatarURL{QString()};
    Observable<bool> isForceLoggedOut{false};
    Observable<QString> forceLogoutMessageKey{QStringLiteral("登录已过期，请重新登录")};
    Observable<std::optional<QString>> isNetErrorMessage{std::nullopt};
    // The LAN server's port (observable here so the interface can show it).
    Observable<int> port{8080};

    // ---- session and watch state ----
    std::optional<QString> latestTicketId;
    std::optional<QString> latestAuthToken;
    QString lastNetworkInterfaceKey;
    bool lastNetworkReachable = true;
    int lastSystemPasteboardChangeCount = 0;
    bool suppressNextClipboardSync = false;
    std::optional<QString> lastInboundClipboardFingerprint;

    AccountHooks accountHooks;
    CaptureHooks captureHooks;

    // Starts the LAN server and, while signed in, reports the address and connects the gateway.
    void startServices();
    // Starts the LAN server when it is stopped or has failed; otherwise logs and does nothing.
    void start();
    // The LAN server and the discovery responder, created on first use.
    WebSocketServerService& webSocketService();
    DiscoveryService& discoveryService();
    // Starts the pasteboard watch (one poll timer, whatever the number of starts) and the
    // screenshot-folder monitor.
    void startClipboardWatch();
    // Runs the discovery responder exactly while the LAN server runs and a user is signed in; as a
    // main-thread task.
    void updateDiscoveryState();

    // Handlers of the LAN server's callbacks.
    void handleServerStarted(int listeningPort);
    void handleServerStartFailed(const AppError& error, bool addressInUse);
    void handleLanClientConnected(const QString& description);
    void handleLanClientDisconnected(const QString& description);
    void writePhoneTextToPasteboard(const QString& text);

    // The port to start with: the stored preferred port when it is an integer of the range, else the first.
    int preferredPort() const;
    // Run for every "NetworkMonitor.didChange".
    void handleNetworkChange();

    // One check of the pasteboard watch.
    void handlePasteboardChange();
    // Posts a screenshot file as "didReceiveFileURL" with "isScreenshot".
    void handleScreenshotDetected(const QString& path);

    // Through the account layer's hook; nothing without it.
    void reportDesktopAttributes(const std::optional<QString>& text = std::nullopt);

    // Asks for a destination and exports the log there; the result lands in exportAlertMessage.
    void exportLog();
    void setSavePanel(std::shared_ptr<SavePanel> panel) { savePanel_ = std::move(panel); }

    // "text:" + the decimal hash of the text (stable for the life of the process).
    static QString textFingerprint(const QString& text);

    const Config& config() const { return config_; }
    Pasteboard& pasteboard() const { return *env_.pasteboard; }
    LanSendHooks& lanHooks() const { return *env_.lanHooks; }

private:
    void restoreStoredAccount();
    QString lookUpAddress() const;
    // Runs fn on the main thread later, while this controller still exists.
    void post(std::function<void(ServerController&)> fn);

    Config config_;
    Environment env_;
    std::shared_ptr<SavePanel> savePanel_;
    std::unique_ptr<WebSocketServerService> webSocketService_;
    std::unique_ptr<DiscoveryService> discoveryService_;
    std::unique_ptr<QTimer> pasteboardPoll_;
    ObserverToken networkMonitorObserver_;
    int consecutivePortsInUse_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
