/*
 * Gathers IPv4 network facts: each getifaddrs entry with its flags and numeric IPv4 host, the
 * interfaces that have an up default route in the kernel's /proc/net/route table, and whether a
 * bridge has a port backed by hardware in sysfs. Parsing the route table is kept apart from
 * reading it, so any table text can be fed in; the lowest metric picks the single default
 * interface.
 */
#include "platform/interface_addresses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace tn {

// The flag and family values kept in the header must match the system's; any mismatch stops the
// build.
static_assert(IFF_LOOPBACK == kIffLoopback && IFF_POINTOPOINT == kIffPointToPoint && IFF_RUNNING == kIffRunning
              && IFF_NOARP == kIffNoArp && AF_INET == kAfInet);

std::optional<std::vector<InterfaceAddress>> readInterfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (list) {
            ::freeifaddrs(list);
        }
        return std::nullopt;
    }
    std::vector<InterfaceAddress> out;
    // Entries without an address are kept too, marked by hasAddress.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.name = QString::fromUtf8(entry->ifa_name ? entry->ifa_name : "");
        item.flags = entry->ifa_flags;
        item.hasAddress = entry->ifa_addr != nullptr;
        if (item.hasAddress) {
            item.family = entry->ifa_addr->sa_family;
            if (item.family == AF_INET) {
                char host[1025] = {};
                // A failed conversion leaves numericHost empty; the item is still added.
                if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0) {
                    item.numericHost = QString::fromUtf8(host);
                }
            }
        }
        out.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

struct DefaultRoute {
    QString interface;
    long metric = 0;
};

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", numbers in hexadecimal but the metric.
std::vector<DefaultRoute> defaultRoutesIn(const QByteArray& routeTable)
{
    std::vector<DefaultRoute> routes;
    const QList<QByteArray> lines = routeTable.split('\n');
    // Starts at 1 to skip the header line; blank or short lines are passed over.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8) {
            continue;
        }
        bool ok = false;
        const unsigned long destination = fields.at(1).toULong(&ok, 16);
        const unsigned long flags = fields.at(3).toULong(nullptr, 16);
        const unsigned long mask = fields.at(7).toULong(nullptr, 16);
        constexpr unsigned long kRouteUp = 0x1;
        // A default route has destination and mask 0 and the up flag; "eth0 00000000 00000000 0003
        // 0 0 100 00000000" yields eth0 with metric 100.
        if (!ok || destination != 0 || mask != 0 || !(flags & kRouteUp)) {
            continue;
        }
        // The metric is decimal, unlike the other numbers; text that is not a number reads as 0.
        routes.push_back({QString::fromUtf8(fields.at(0)), fields.at(6).toLong()});
    }
    return routes;
}

} // namespace

QByteArray readIPv4RouteTable()
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return file.readAll();
}

std::optional<QString> defaultRouteInterface()
{
    return defaultRouteInterfaceIn(readIPv4RouteTable());
}

std::optional<QString> defaultRouteInterfaceIn(const QByteArray& routeTable)
{
    std::optional<DefaultRoute> best;
    for (const DefaultRoute& route : defaultRoutesIn(routeTable)) {
        // Strict less-than keeps the earlier route on a tie: metrics 100 then 100 keep the first.
        if (!best || route.metric < best->metric) {
            best = route;
        }
    }
    return best ? std::optional<QString>(best->interface) : std::nullopt;
}

bool bridgeHoldsPhysicalPort(const QString& name, const QString& sysClassNet)
{
    // Names with a slash or a leading dot are refused, so the path stays one level under
    // sysClassNet.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    // brif holds one entry per port; a port backed by hardware has a device link of its own.
    const QDir ports(sysClassNet + QLatin1Char('/') + name + QStringLiteral("/brif"));
    const QStringList names = ports.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A bridge with no ports, or no brif folder at all, gives an empty list and so false.
    return std::any_of(names.begin(), names.end(), [&](const QString& port) {
        return QFileInfo::exists(sysClassNet + QLatin1Char('/') + port + QStringLiteral("/device"));
    });
}

std::set<QString> defaultRouteInterfacesIn(const QByteArray& routeTable)
{
    std::set<QString> names;
    // A set, so an interface with several default routes appears once.
    for (const DefaultRoute& route : defaultRoutesIn(routeTable)) {
        names.insert(route.interface);
    }
    return names;
}

} // namespace tn
