/*
 * Watches the kernel's routing netlink groups on a background thread and turns each burst of link,
 * address and route messages into one recomputed PathInfo for the handler. start opens the socket
 * and an eventfd, then spawns run, which delivers the current path once and afterwards waits in
 * poll. Messages are drained unread and only mark a recompute as pending; it fires once no further
 * message has arrived for the debounce period. Each recompute reads getifaddrs, /sys/class/net,
 * the IPv4 and IPv6 default routes and /etc/resolv.conf, and feeds them to the pure computePath.
 * The destructor sets stopping_ and writes the eventfd so poll returns, then joins the thread.
 */
#include "platform/linux/netlink_path_source_linux.h"

#include "platform/interface_addresses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

namespace tn {

namespace {

// Quiet period after the last netlink message before the path is recomputed, so a burst of
// messages ends in one delivery.
constexpr int kDebounceMs = 100;

QString sysNet(const QString& name, const QString& leaf)
{
    return QStringLiteral("/sys/class/net/") + name + QLatin1Char('/') + leaf;
}

QString readTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(f.readAll()).trimmed();
}

// The IPv6 table gives the destination as 32 hex digits in field 0, its prefix length in field 1
// and the device in field 10 (index 9); lines with fewer than ten fields are skipped, and an
// unreadable file leaves only the IPv4 names.
std::set<QString> defaultRouteInterfaces()
{
    std::set<QString> names = defaultRouteInterfacesIn(readIPv4RouteTable());
    // IPv6: destination ::/0 through a gateway or device that is not "lo".
    QFile v6(QStringLiteral("/proc/net/ipv6_route"));
    if (v6.open(QIODevice::ReadOnly)) {
        QTextStream in(&v6);
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() >= 10 && f[0] == QString(32, QLatin1Char('0')) && f[1] == QLatin1String("00")
                && f[9] != QLatin1String("lo")) {
                names.insert(f[9]);
            }
        }
    }
    return names;
}

// Any line starting with "nameserver" after trimming counts; a missing or unreadable file counts
// as none.
bool hasNameserver()
{
    QFile f(QStringLiteral("/etc/resolv.conf"));
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    QTextStream in(&f);
    while (!in.atEnd()) {
        if (in.readLine().trimmed().startsWith(QLatin1String("nameserver"))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<NetworkPathSource> NetworkPathSource::createDefault()
{
    return std::make_unique<NetlinkPathSource>();
}

NetlinkPathSource::NetlinkPathSource() = default;

NetlinkPathSource::~NetlinkPathSource()
{
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    // Closed only after the join, so run never polls a descriptor number that has been closed and
    // possibly reused.
    if (netlinkFd_ >= 0) {
        ::close(netlinkFd_);
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

// Decided from the name and sysfs files alone, in this order: lo, then a wireless or phy80211
// entry for Wi-Fi, then wwan/rmnet names or type 65534 with a device entry for cellular, then type
// 1 with a device entry for wired. A missing type file reads as empty, so then only the name and
// wireless checks can match.
PathInfo::InterfaceKind NetlinkPathSource::classify(const QString& name)
{
    using Kind = PathInfo::InterfaceKind;
    if (name == QLatin1String("lo")) {
        return Kind::Loopback;
    }
    if (QFileInfo::exists(sysNet(name, QStringLiteral("wireless"))) || QFileInfo::exists(sysNet(name, QStringLiteral("phy80211")))) {
        return Kind::Wifi;
    }
    const bool hasDevice = QFileInfo::exists(sysNet(name, QStringLiteral("device")));
    const QString type = readTrimmed(sysNet(name, QStringLiteral("type")));
    if (name.startsWith(QLatin1String("wwan")) || name.startsWith(QLatin1String("rmnet"))
        || (type == QLatin1String("65534") && hasDevice)) {
        return Kind::Cellular;
    }
    if (type == QLatin1String("1") && hasDevice) {
        return Kind::WiredEthernet;
    }
    return Kind::Other;
}

// getifaddrs lists one entry per address; they are merged into one Interface per name, sorted by
// name through the map. Entries without an address still create the interface, so one with no
// address appears with hasIPv4 and hasGlobalIPv6 false. Returns empty when getifaddrs fails.
std::vector<NetlinkPathSource::Interface> NetlinkPathSource::readInterfaces()
{
    std::map<QString, Interface> byName;
    const std::set<QString> defaults = defaultRouteInterfaces();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) {
            continue;
        }
        const QString name = QString::fromLocal8Bit(a->ifa_name);
        Interface& itf = byName[name];
        itf.name = name;
        itf.up = a->ifa_flags & IFF_UP;
        itf.running = a->ifa_flags & IFF_RUNNING;
        itf.loopback = a->ifa_flags & IFF_LOOPBACK;
        if (!a->ifa_addr) {
            continue;
        }
        if (a->ifa_addr->sa_family == AF_INET) {
            itf.hasIPv4 = true;
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text)) {
                itf.ipv4Addresses << QString::fromLatin1(text);
            }
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            // Link-local and loopback IPv6 addresses do not count as global.
            if (!IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr)) {
                itf.hasGlobalIPv6 = true;
            }
        }
    }
    ::freeifaddrs(list);

    std::vector<Interface> result;
    for (auto& [name, itf] : byName) {
        itf.kind = classify(name);
        itf.hasDefaultRoute = defaults.count(name) != 0;
        result.push_back(itf);
    }
    return result;
}

// Unsatisfied when no interface is up, running, not loopback and carrying IPv4 or a global IPv6
// address. Example: eth0 holding the default route and wlan0 without one give usedKinds
// {WiredEthernet}; if neither held a default route, both kinds would be used. The support flags
// come only from the used interfaces, while ipv4Addresses covers every running non-loopback
// interface, up or not.
PathInfo NetlinkPathSource::computePath(const std::vector<Interface>& interfaces, bool nameserver,
                                        const QString& ipv4DefaultRouteInterface)
{
    PathInfo path;
    // The facts the desktop's LAN address is chosen from: a new address on the same interface is a
    // change of the path too.
    for (const auto& itf : interfaces) {
        if (itf.running && !itf.loopback) {
            for (const QString& address : itf.ipv4Addresses) {
                path.ipv4Addresses.insert({itf.name, address});
            }
        }
    }
    path.ipv4DefaultRouteInterface = ipv4DefaultRouteInterface;
    std::vector<const Interface*> usable;
    for (const auto& itf : interfaces) {
        if (itf.up && itf.running && !itf.loopback && (itf.hasIPv4 || itf.hasGlobalIPv6)) {
            usable.push_back(&itf);
        }
    }
    if (usable.empty()) {
        path.status = PathInfo::Status::Unsatisfied;
        return path;
    }
    path.status = PathInfo::Status::Satisfied;

    // The path "uses" the interfaces carrying the default route; without one, every usable interface.
    std::vector<const Interface*> used;
    for (const auto* itf : usable) {
        if (itf->hasDefaultRoute) {
            used.push_back(itf);
        }
    }
    if (used.empty()) {
        used = usable;
    }
    for (const auto* itf : used) {
        path.usedKinds.insert(itf->kind);
        path.supportsIPv4 = path.supportsIPv4 || itf->hasIPv4;
        path.supportsIPv6 = path.supportsIPv6 || itf->hasGlobalIPv6;
    }
    path.supportsDNS = nameserver;
    return path;
}

// A second call while the thread runs is ignored. If the netlink socket cannot be created or
// bound, netlinkFd_ stays -1 and run re-checks every 5 seconds instead; the thread starts either
// way.
void NetlinkPathSource::start(Handler handler)
{
    if (thread_.joinable()) {
        return;
    }
    handler_ = std::move(handler);
    netlinkFd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlinkFd_ >= 0) {
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        // Link state, IPv4/IPv6 address and IPv4/IPv6 route changes: the events that can change
        // the computed path.
        addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(netlinkFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(netlinkFd_);
            netlinkFd_ = -1;
        }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "network.monitor");
}

void NetlinkPathSource::run()
{
    auto deliver = [this] {
        handler_(computePath(readInterfaces(), hasNameserver(), defaultRouteInterface().value_or(QString())));
    };
    deliver(); // the current path first, then every change

    char buffer[16384];
    bool pending = false;
    while (!stopping_) {
        pollfd fds[2] = {{netlinkFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // Without a netlink socket, fall back to a slow re-check.
        const int timeout = pending ? kDebounceMs : (netlinkFd_ >= 0 ? -1 : 5000);
        const int n = ::poll(fds, 2, timeout);
        if (stopping_) {
            break;
        }
        if (n == 0) {
            // Quiet for the debounce period (or the fallback period): recompute once.
            pending = false;
            deliver();
            continue;
        }
        // A failed poll, such as one interrupted by a signal, simply waits again.
        if (n < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            // The socket is non-blocking, so this reads until the queue is empty; the messages are
            // not parsed, because any change leads to a full recompute.
            while (::recv(netlinkFd_, buffer, sizeof buffer, 0) > 0) {
            }
            pending = true;
        }
    }
}

} // namespace tn
