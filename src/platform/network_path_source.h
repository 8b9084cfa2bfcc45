#pragma once

#include <functional>
#include <memory>
#include <set>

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
