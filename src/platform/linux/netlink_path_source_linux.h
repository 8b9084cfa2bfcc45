#pragma once

#include "platform/network_path_source.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

namespace tn {

// Linux path source: listens on a NETLINK_ROUTE socket for link, address and route changes and
// recomputes the path from getifaddrs, /sys/class/net and the routing tables.
class NetlinkPathSource final : public NetworkPathSource {
public:
    NetlinkPathSource();
    ~NetlinkPathSource() override;
    void start(Handler handler) override;

    // One interface as the path computation sees it (pure input, so the rules are testable).
    struct Interface {
        QString name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        bool hasIPv4 = false;
        QStringList ipv4Addresses; // numeric texts, in the system's order
        bool hasGlobalIPv6 = false;
        PathInfo::InterfaceKind kind = PathInfo::InterfaceKind::Other;
        bool hasDefaultRoute = false;
    };
    // A LAN without a default route is still reachable: the phone may sit on it.
    static PathInfo computePath(const std::vector<Interface>& interfaces, bool hasNameserver,
                                const QString& ipv4DefaultRouteInterface = {});
    static std::vector<Interface> readInterfaces();
    static PathInfo::InterfaceKind classify(const QString& name);

private:
    void run();

    Handler handler_;
    std::thread thread_;
    int netlinkFd_ = -1;
    int wakeFd_ = -1;
    std::atomic_bool stopping_{false};
};

} // namespace tn
