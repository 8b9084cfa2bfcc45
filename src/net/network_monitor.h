#pragma once

#include "core/app_error.h"
#include "core/observable.h"
#include "platform/network_path_source.h"

#include <QString>

#include <memory>
#include <optional>

namespace tn {

// Watches the network path, logs every real change in readable lines, publishes reachability and
// posts "NetworkMonitor.didChange" on the default notification center.
class NetworkMonitor {
public:
    enum class InterfaceType { Wifi, WiredEthernet, Cellular, Loopback, Other, Unknown };
    using Status = PathInfo::Status;

    struct Snapshot {
        Status status = Status::Unsatisfied;
        InterfaceType interfaceType = InterfaceType::Unknown;
        bool isExpensive = false;
        bool isConstrained = false;
        bool supportsIPv4 = false;
        bool supportsIPv6 = false;
        bool supportsDNS = false;
        // What the desktop's LAN address is chosen from: a change here is a real change even when the
        // fields above stay as they were (a new address on the same interface).
        std::set<PathInfo::IPv4Address> ipv4Addresses;
        QString ipv4DefaultRouteInterface;
        bool operator==(const Snapshot&) const = default;
    };

    static NetworkMonitor& shared();
    // Chooses the path source of the shared monitor; call before the first shared() (tests, tools).
    static void setSharedSourceFactory(std::function<std::unique_ptr<NetworkPathSource>()> factory);

    explicit NetworkMonitor(std::unique_ptr<NetworkPathSource> source);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    void startMonitoring();
    // The application quits: the source's thread ends, and no later path update is handled.
    void stop();

    Observable<bool> isReachable{true};
    // Key text of the last snapshot's interface type; "unknown" before the first one.
    QString interfaceTypeText() const;
    std::optional<Snapshot> lastSnapshot() const { return lastSnapshot_; }
    // How many times any monitor has posted "NetworkMonitor.didChange", counted just before each post: a
    // connection opened before the count moved may go out from an address that is gone. Any thread.
    static quint64 changeCount();
    // The "NetworkMonitor.didChange" userInfo key: the IPv4 addresses (a QStringList) the snapshot before
    // the change held and the new one lacks.
    static constexpr const char* RemovedIPv4AddressesKey = "removedIPv4Addresses";

    // The error of a request ended because a network change took away the local address it went out
    // from (distinct from a time-out: the service may be answering well on other connections).
    static AppError localAddressGoneError(const QString& address);
    static bool isLocalAddressGone(const AppError& error);
    // Whether a socket's error text is the one the socket layer gives a connection that found no route to
    // its host (network or host unreachable): the network is away there, whatever the monitor says yet.
    static bool isNoRouteText(const QString& socketErrorText);
    // The error of a request that found no route to its host (domain "HTTPClient", −1009), with the
    // socket layer's text as its description. It says nothing of the service.
    static AppError networkUnreachableError(const QString& description);
    static bool isNetworkUnreachable(const AppError& error);

    static InterfaceType detectInterfaceType(const PathInfo& path);
    static QString keyText(InterfaceType type);
    static QString logText(InterfaceType type);
    static QString statusText(Status status);

    // Main thread: one path update from the source.
    void handlePathUpdate(const PathInfo& path);

private:
    void logFirstSnapshot(const Snapshot& s);
    void logSnapshotChanges(const Snapshot& old, const Snapshot& now);

    std::unique_ptr<NetworkPathSource> source_;
    bool hasStarted_ = false;
    std::optional<Snapshot> lastSnapshot_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
