#pragma once

#include "core/app_error.h"
#include "core/durations.h"

#include <QByteArray>
#include <QString>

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
};

// Answers the phone's UDP discovery probe with the LAN server's address and the signed-in user, as one
// compact JSON object of seven strings. One socket bound to the port without address sharing (so that a
// port held by another program is reported), datagrams handled one after the other, no state per sender.
// Main thread. Writes no log lines: trouble is reported through the alert handler.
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

    // The JSON reply, none before the first start.
    std::optional<QByteArray> makeDiscoveryReply() const;

private:
    void openListener();
    void handleDatagrams();

    const DiscoveryConfig config_;
    AlertHandler alertHandler_;
    AddressLookup lookupAddress_;
    std::unique_ptr<QUdpSocket> listener_;
    std::unique_ptr<QTimer> retryTimer_;
    std::optional<int> webSocketPortSnapshot_;
    bool shouldRun_ = false;
    bool failureAlerted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
