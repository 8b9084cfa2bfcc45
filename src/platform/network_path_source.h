#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <tuple>

namespace tn {

// What the platform tells about the current network path.
struct PathInfo {
    enum class Status { Satisfied, Unsatisfied, RequiresConnection };
    enum class InterfaceKind { Wifi, WiredEthernet, Cellular, Loopback, Other };

    Status status = Status::Unsatisfied;
    std::set<InterfaceKind> usedKinds;
    bool isExpensive = false;
    bool isConstrained = false;
    bool supportsIPv4 = false;
    bool supportsIPv6 = false;
    bool supportsDNS = false;

    // One IPv4 address of a running, non-loopback interface.
    struct IPv4Address {
        QString interfaceName;
        QString address;
        bool operator==(const IPv4Address& o) const { return interfaceName == o.interfaceName && address == o.address; }
        bool operator<(const IPv4Address& o) const
        {
            return std::tie(interfaceName, address) < std::tie(o.interfaceName, o.address);
        }
    };
    // What the desktop's LAN address is chosen from: the IPv4 addresses of the running, non-loopback
    // interfaces and the interface of the IPv4 default route with the lowest metric (empty without one).
    std::set<IPv4Address> ipv4Addresses;
    QString ipv4DefaultRouteInterface;

    bool uses(InterfaceKind kind) const { return usedKinds.count(kind) != 0; }
};

// Delivers the current path once started, then every time the path may have changed,
// on a thread of the source's own.
class NetworkPathSource {
public:
    using Handler = std::function<void(const PathInfo&)>;
    virtual ~NetworkPathSource() = default;
    virtual void start(Handler handler) = 0;

    // The platform's source (netlink on Linux).
    static std::unique_ptr<NetworkPathSource> createDefault();
};

} // namespace tn
