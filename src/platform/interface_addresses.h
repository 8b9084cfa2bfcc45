#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace tn {

// One entry of the system's interface-address list.
struct InterfaceAddress {
    QString name;
    unsigned int flags = 0; // IFF_* flags of the interface
    int family = 0;         // address family (AF_INET, AF_INET6, ...); 0 when the entry has no address
    bool hasAddress = false;
    std::optional<QString> numericHost; // numeric text of an AF_INET address; none when it could not be made
};

inline constexpr unsigned int kIffLoopback = 0x8;
inline constexpr unsigned int kIffPointToPoint = 0x10;
inline constexpr unsigned int kIffRunning = 0x40;
inline constexpr unsigned int kIffNoArp = 0x80;
inline constexpr int kAfInet = 2;

// The interface addresses in the system's order; none when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> readInterfaceAddresses();

// The interface that carries the IPv4 default route with the lowest metric; none without one.
std::optional<QString> defaultRouteInterface();
// The same, from the text of a Linux route table (/proc/net/route).
std::optional<QString> defaultRouteInterfaceIn(const QByteArray& routeTable);
// Every interface that carries an IPv4 default route that is up, from the same text.
std::set<QString> defaultRouteInterfacesIn(const QByteArray& routeTable);
// The Linux route table's text (/proc/net/route); empty when it cannot be read.
QByteArray readIPv4RouteTable();

// The interface is a bridge with a physical device among its ports (a bridge over the Ethernet card, as
// on a desktop that bridges its virtual machines onto the LAN), read from the sysfs tree at sysClassNet.
bool bridgeHoldsPhysicalPort(const QString& name, const QString& sysClassNet = QStringLiteral("/sys/class/net"));

} // namespace tn
