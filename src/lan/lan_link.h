#pragma once

#include "core/app_error.h"
#include "core/notification_center.h"
#include "core/observable.h"
#include "lan/discovery_service.h"
#include "lan/lan_server_config.h"
#include "lan/phone_link.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tn {

class NetworkMonitor;
class WebSocketServerService;

// Ports and periods of the LAN link; production values by default.
struct LanLinkConfig {
    int firstPort = 8080;
    int lastPort = 8099;
    LanServerConfig lan;
    DiscoveryConfig discovery;
};

// What the LAN link works with; each default is the system's own.
struct LanLinkEnvironment {
    NetworkMonitor* networkMonitor = nullptr; // NetworkMonitor::shared()
    // The desktop's LAN IPv4 address, none when there is no usable interface.
    std::function<std::optional<QString>()> localIPv4Address;
};

// The LAN half of the server controller, on the main thread: the LAN server's state, port and address,
// the port retry, the phone's connect and disconnect, the discovery responder and the reaction to
// network changes.
//
// What it needs of the rest of the application comes through the virtual members below, which the
// server controller overrides: whether a user is signed in (a phone is refused otherwise), the report of
// the desktop's address, the start of the pasteboard watch, the phone's text and the alert texts.
class LanLink {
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

    using Config = LanLinkConfig;
    using Environment = LanLinkEnvironment;

    // Subscribes to network changes.
    explicit LanLink(Config config = {}, Environment environment = {});
    virtual ~LanLink();
    LanLink(const LanLink&) = delete;
    LanLink& operator=(const LanLink&) = delete;

    // ---- observable state (every assignment is announced) ----
    Observable<ServerState> state{ServerState{}};
    Observable<QString> ipAddress{QString()};
    Observable<bool> isClientConnected{false};
    // The LAN server's port (observable so the interface can show it).
    Observable<int> port{8080};

    QString lastNetworkInterfaceKey;
    bool lastNetworkReachable = true;

    // Starts the LAN server when it is stopped or has failed; otherwise logs and does nothing. The
    // pasteboard watch starts first (serverWillStart).
    void start();
    // The LAN server and the discovery responder, created on first use.
    WebSocketServerService& webSocketService();
    DiscoveryService& discoveryService();
    // The phone's sends, installed while a phone is connected.
    LanPhoneLink& phoneLink() { return phoneLink_; }
    // Runs the discovery responder exactly while the LAN server runs and a user is signed in; as a
    // main-thread task.
    void updateDiscoveryState();
    // The application quits: the LAN server closes the phone's connection with a close frame and ends its
    // thread, and the discovery responder closes its socket, while the event loops still run. Neither
    // starts again; the state stays as it was.
    void shutDown();

    // Handlers of the LAN server's callbacks.
    void handleServerStarted(int listeningPort);
    void handleServerStartFailed(const AppError& error, bool addressInUse);
    void handleLanClientConnected(const QString& description);
    void handleLanClientDisconnected(const QString& description);

    // The port to start with: the stored preferred port when it is an integer of the range, else the first.
    int preferredPort() const;
    // Run for every "NetworkMonitor.didChange".
    void handleNetworkChange();

    // Reports the desktop's address to the service: the given text, or "ip:port". Nothing here; the
    // server controller reports through the account.
    virtual void reportDesktopAttributes(const std::optional<QString>& text = std::nullopt);

    const Config& config() const { return config_; }

protected:
    // A user is signed in: a phone is accepted and the discovery responder runs only then.
    virtual bool isSignedIn() const = 0;
    // Called by start before the server starts.
    virtual void serverWillStart() {}
    // Text the phone sent, on the main thread.
    virtual void phoneTextReceived(const QString& text) { (void)text; }
    // A user-facing failure text of the discovery responder.
    virtual void showRuntimeAlert(const QString& text) { (void)text; }

    // Runs fn on the main thread later, while this object still exists.
    void post(std::function<void(LanLink&)> fn);

private:
    QString lookUpAddress() const;
    // The phone's connection still has its local address on a running interface of this computer.
    bool phoneConnectionHeld() const;

    Config config_;
    Environment env_;
    LanPhoneLink phoneLink_;
    std::unique_ptr<WebSocketServerService> webSocketService_;
    std::unique_ptr<DiscoveryService> discoveryService_;
    ObserverToken networkMonitorObserver_;
    int consecutivePortsInUse_ = 0;
    bool shutDown_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
