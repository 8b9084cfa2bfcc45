#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "core/token_bucket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;
class QTimer;

namespace tn {

struct DiscoveryConfig {
    quint16 port = 45454;
    QString probeText = QStringLiteral("TARNOVELLE_DISCOVER_V1");
    // While the responder should run but its port could not be opened, it tries again this often.
    Ms retryInterval{30000};
    // Replies per source address and in all: the phone probes a few times a second at most, and a
    // reply is several times the size of a probe, so an open responder must not be a flood's amplifier.
    double repliesPerSecondPerAddress = 4;
    double addressBurst = 8;
    double repliesPerSecond = 50;
    double burst = 100;
    int maxTrackedAddresses = 1024;
    // The reply and the LAN address lookup are made at most this often, and afresh after every start.
    Ms replyCacheTime{2000};
    // Probes left unanswered are logged as one summary line per period.
    Ms dropSummaryInterval{60000};
    // Datagrams read in one go before the main thread gets its turn again.
    int maxDatagramsPerPass = 256;

    // The defaults, on the port TARNOVELLE_DISCOVERY_PORT names when it is set to one (so that a copy
    // under test answers on a port of its own beside the user's copy), else on 45454.
    static DiscoveryConfig fromEnvironment();
};

// Answers the phone's UDP discovery probe with the LAN server's address and the signed-in user, as one
// compact JSON object of seven strings. One socket bound to the port without address sharing (so that a
// port held by another program is reported), datagrams handled one after the other, replies rate-limited
// per sender and in all. Main thread. Trouble is reported through the alert handler; the only log line
// is the periodic summary of unanswered probes.
class DiscoveryService {
public:
    using AlertHandler = std::function<void(const QString&)>;
    using AddressLookup = std::function<std::optional<QString>()>;

    // lookupAddress: the desktop's LAN IPv4 address, looked up afresh for every reply.
    DiscoveryService(DiscoveryConfig config, AlertHandler alertHandler, AddressLookup lookupAddress);
    ~DiscoveryService();

    // Records the port that replies announce and opens the socket when it is not open.
    void start(int webSocketPort);
    // Closes the socket; the recorded port is kept.
    void stop();
    bool isListening() const;

    // Where a probe came in, as far as the socket tells.
    struct ProbeArrival {
        QHostAddress destination; // the address it was sent to; null when not known
        int interfaceIndex = 0;   // the interface it arrived on; 0 when not known
        QHostAddress sender;
    };
    // The address a probe is answered with: the desktop's address on the network the probe came from,
    // so that the prober can reach it. That is the address the probe was sent to, or for a broadcast the
    // arrival interface's address (the one on the sender's subnet, else its first). A probe over loopback
    // comes from this computer: it gets the looked-up LAN address, else "127.0.0.1". Where the arrival
    // cannot be known, the looked-up address; none when there is none (no reply then).
    std::optional<QString> answerAddress(const ProbeArrival& arrival);

    // The JSON reply announcing the given address, none before the first start.
    std::optional<QByteArray> makeDiscoveryReply(const QString& ip) const;
    // The next reply is built afresh (the address may have changed).
    void invalidateReply();

private:
    void openListener();
    void handleDatagrams();
    // Whether a probe from this sender gets a reply now.
    bool admit(const QHostAddress& sender);
    // The looked-up LAN address, kept for the reply cache time.
    std::optional<QString> lookedUpAddress();
    std::optional<QByteArray> reply(const QString& ip);
    void noteUnanswered(const QHostAddress& sender);

    const DiscoveryConfig config_;
    AlertHandler alertHandler_;
    AddressLookup lookupAddress_;
    std::unique_ptr<QUdpSocket> listener_;
    std::unique_ptr<QTimer> retryTimer_;
    std::optional<int> webSocketPortSnapshot_;
    bool shouldRun_ = false;
    bool failureAlerted_ = false;
    bool passScheduled_ = false;

    struct Cached {
        std::optional<QByteArray> reply;
        qint64 atMs = 0;
    };
    QHash<QString, Cached> cachedReplies_; // by announced address
    std::optional<std::optional<QString>> cachedLookup_;
    qint64 lookedUpAtMs_ = 0;
    TokenBucket replies_;
    QHash<QString, TokenBucket> perAddress_;
    std::unique_ptr<QTimer> summaryTimer_;
    qint64 unanswered_ = 0;
    QSet<QString> unansweredSources_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
