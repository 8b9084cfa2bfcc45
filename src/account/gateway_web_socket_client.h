#pragma once

#include "account/account_host.h"
#include "core/durations.h"
#include "core/notification_center.h"
#include "core/observable.h"
#include "ws_hub.pb.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

namespace tn {

class NetworkMonitor;

struct GatewayClientConfig {
    QUrl baseUrl;                                        // the service origin (as the API client's)
    QString appVersion;                                  // "x-zq-global-app-version"
    std::function<QStringList()> preferredLocalizations; // most preferred first
    std::function<QString()> deviceLabel;                // this computer's name in presence messages

    Ms pingInterval{25000};
    Ms handshakeTimeout{60000};
    // One second of the reconnect back-off (2, 4, 8, 16, 30 s); tests shrink it.
    Ms backoffUnit{1000};
    // The back-off starts over only once a connection has lasted this long or has answered a ping: a
    // gateway that accepts and closes at once is not retried every 2 s.
    Ms stableAfter{30000};
    // Spreads each delay of the back-off (a factor around 1), so that clients do not retry in step.
    std::function<double()> jitter;
    // How long a closed socket may take to finish its closing handshake before it is dropped.
    Ms closeGrace{5000};
    // Largest inbound message; a bigger one closes the connection (code 1009).
    quint64 maxIncomingMessageBytes = 1024 * 1024;
    // How long an announcement may wait for the gateway, counted from the call that hands it to this
    // client (not from the user's hand-in of the item: an upload that took minutes is not failed the
    // moment it is announced): past this, one that is not on an open connection fails. Three minutes
    // outlast a Wi-Fi drop and several back-off rounds (at most 30 s each); longer, and a user who moved
    // on would learn late that a copy never reached the phone. It also bounds how long a phone last
    // reported online is taken to be there while the client reconnects (phoneOnlineBeforeDrop).
    Ms announcementWaitLimit{180000};
    // Its network changes are checked against the socket's local address; none: not watched.
    NetworkMonitor* networkMonitor = nullptr;
};

// Keeps one WebSocket to the service's cloud gateway while asked to: announces this computer's presence,
// learns whether the phone is online, hands kick notices and the phone's logout to the account's forced
// logout, acknowledges what the gateway sends, and announces clipboard text and uploaded files.
// Main thread only.
//
// Every socket gets a generation number; each signal, timer and callback carries the generation it was
// made for and does nothing once its socket has been replaced or closed.
//
// An announcement counts as delivered only once the gateway is known to have read it: every ping carries
// its number, and the pong of a ping sent after the message on the same connection proves that the
// gateway read everything before it. A ping unanswered for a ping interval ends the connection. The
// announcements not yet proven go again, in their order, on the next connection (the phone may then,
// rarely, see one twice). One handed in while the gateway is away waits for it, up to
// announcementWaitLimit. A network change that takes away the socket's local address ends the
// connection at once; one that may have taken away the address of a connect attempt under way ends that
// attempt and starts a new one at once.
//
// A connection that ends without being asked to (the gateway closed it, it broke, a ping went
// unanswered, a write failed, a network change took its address) does not make the phone go away: the
// phone it last reported online is taken to be there while the client reconnects (phoneOnlineBeforeDrop),
// so that what the user copies meanwhile is uploaded and its announcement waits. The published
// phoneOnline flag still says only what the gateway reported on the open connection.
class GatewayWebSocketClient : public QObject, public GatewayControl {
    Q_OBJECT
public:
    using Config = GatewayClientConfig;
    static constexpr const char* WsPath = "/api/qxgateway/ws";

    // The service origin and header values of the API client, this computer's name.
    static Config defaultConfig();
    // The process's one instance, created on first use and never released.
    static std::shared_ptr<GatewayWebSocketClient> shared();

    explicit GatewayWebSocketClient(Config config = defaultConfig(), QObject* parent = nullptr);
    ~GatewayWebSocketClient() override;

    // GatewayControl.
    void connect() override;
    void disconnect(bool sendLogout) override;
    bool isConnected() const override { return isConnected_.get(); }
    bool isPhoneOnline() const override { return isPhoneOnline_.get(); }
    // The phone was online when a connection ended without being asked to, and since then neither a
    // presence of the phone nor a disconnect asked for has said otherwise, for at most
    // announcementWaitLimit from that drop.
    bool phoneOnlineBeforeDrop() const override;
    void setForcedLogoutHooks(ForcedLogoutHooks hooks) override { hooks_ = std::move(hooks); }
    void setConnectedHook(std::function<void()> hook) override { connectedHook_ = std::move(hook); }

    // Published flags (only the client sets them).
    Observable<bool>& connectedFlag() { return isConnected_; }
    Observable<bool>& phoneOnlineFlag() { return isPhoneOnline_; }

    // Announce content to the phone. `delivered` runs once, on the main thread, never before the call
    // returns: true once the gateway has the message; false when it cannot have it (nothing to send, no
    // connection asked for, a sign-out, or the gateway away past announcementWaitLimit).
    // `handedInMs`: when the user handed the item in (monotonic), where that was earlier than this call;
    // announcements waiting for the gateway go in that order once it is back.
    using Delivered = std::function<void(bool delivered)>;
    void sendClipboardText(const QString& text, Delivered delivered, std::optional<qint64> handedInMs = {});
    void sendClipboardFiles(const QList<ws_hub::ClipboardFile>& items, Delivered delivered,
                            std::optional<qint64> handedInMs = {});
    // Announcements handed in and not yet delivered or failed.
    int pendingAnnouncements() const { return static_cast<int>(outbox_.size()); }

    // The client has been asked to keep a connection.
    bool shouldStayConnected() const { return shouldStayConnected_; }
    int reconnectAttempt() const { return reconnectAttempt_; }
    // A socket exists (connecting or open).
    bool hasSocket() const { return socket_ != nullptr; }

    // Seconds before reconnect attempt n (1-based): 2, 4, 8, 16, then 30, before the jitter.
    static int reconnectDelaySeconds(int attempt);
    // A factor between 0.8 and 1.2.
    static double randomJitter();
    // The gateway address for a service origin: ws for an http origin on a loopback host, wss for
    // https; nothing for anything else (plain http elsewhere would carry the token in the clear).
    static std::optional<QUrl> gatewayUrl(const QUrl& origin);
    // The upgrade request: the gateway address and the four handshake headers. Nothing when no
    // address can be made.
    std::optional<QNetworkRequest> makeGatewayRequest(const QString& token) const;

private:
    struct Announcement;
    void announce(std::shared_ptr<Announcement> announcement);
    // Writes the announcements not yet on the open connection, then a ping whose pong confirms them.
    void writeOutbox();
    void confirmUpTo(quint64 pingNumber);
    // The connection ended: what it did not confirm waits for the next one; without one coming, or past
    // its wait limit, an announcement fails.
    void outboxLostConnection();
    void failOverdue();
    void failAll();
    void fail(const std::shared_ptr<Announcement>& announcement);
    void armWaitLimit();
    void handleNetworkChange(const QStringList& removedAddresses);
    void sendPing();
    void onPong(const QByteArray& payload);
    void openSocket();
    void onOpen(quint64 generation);
    bool send(const ws_hub::WsHubMessage& message);
    void sendPresence(ws_hub::PresenceNotify::Action action);
    void sendAck(const std::string& packetId);
    void handleIncoming(const QByteArray& bytes);
    void handlePresence(const ws_hub::PresenceNotify& presence);
    bool handleClipboardData(const ws_hub::ClipboardData& data);
    enum class Reconnect { AfterBackoff, AtOnce };
    // A connection (or an attempt at one) ended without being asked to.
    void handleDisconnect(const QString& reason, bool graceful = false, Reconnect reconnect = Reconnect::AfterBackoff);
    // Stops the current socket's signals and timers and clears the flags. Graceful: a closing handshake
    // (code 1001) after what is already queued; else the connection is dropped.
    void closeSocket(bool graceful);
    void retireSocket(bool graceful);
    void scheduleReconnect();
    void startPingLoop();
    void pingTick(quint64 generation);
    void pongOverdue(quint64 generation);
    bool isCurrent(quint64 generation) const { return socket_ && generation == generation_; }
    void setConnected(bool value);
    void setPhoneOnline(bool value);

    Config config_;
    ForcedLogoutHooks hooks_;
    std::function<void()> connectedHook_;
    Observable<bool> isConnected_{false};
    Observable<bool> isPhoneOnline_{false};
    // Monotonic: until when the phone last reported online is taken to be there (phoneOnlineBeforeDrop).
    std::optional<qint64> phoneOnlineBeforeDropUntilMs_;
    bool shouldStayConnected_ = false;
    int reconnectAttempt_ = 0;
    QWebSocket* socket_ = nullptr;
    quint64 generation_ = 0;
    QTimer* reconnectTimer_;
    std::deque<std::shared_ptr<Announcement>> outbox_; // in hand-in order
    QTimer* waitLimitTimer_;
    ObserverToken networkObserver_;
    quint64 pingNumber_ = 0;
    // Pings of the current socket not yet answered: their numbers and monotonic send times.
    std::deque<std::pair<quint64, qint64>> pingsOut_;
    // Children of the current socket; none while there is no socket.
    QTimer* pingTimer_ = nullptr;
    QTimer* handshakeTimer_ = nullptr;
    QTimer* stableTimer_ = nullptr;
    QTimer* pongTimer_ = nullptr;
};

} // namespace tn
