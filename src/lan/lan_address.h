#pragma once

#include "platform/interface_addresses.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tn {

// Interface-name prefixes that never supply the desktop's address: tunnels, bridges, wireless-direct
// links and the like.
const QStringList& virtualInterfacePrefixes();
// The same for Linux's virtual interfaces (containers, virtual machines, VPN overlays), so the phone is
// never told the address of a container bridge.
const QStringList& linuxVirtualInterfacePrefixes();
// What the lookup skips on this system: both lists.
QStringList skippedInterfacePrefixes();

// The desktop's LAN IPv4 address from an interface list: running, non-loopback IPv4 interfaces outside the
// skipped prefixes that are neither point-to-point nor without ARP; the preferred interface wins at once,
// else the first such interface. Logs the choice. A bridge holding a physical port (physicalBridge) is the
// LAN whatever its name.
std::optional<QString> selectIPv4(const std::vector<InterfaceAddress>& entries, const QString& preferredInterface,
                                  const QStringList& skippedPrefixes,
                                  const std::function<bool(const QString&)>& physicalBridge = {});

// The interface to prefer: the one of the default route, "en0" when there is none.
QString preferredInterfaceName();

// An address a phone on the LAN could reach the desktop at: IPv4 in dotted-decimal text, neither
// loopback nor unspecified. The "127.0.0.1" that stands in when there is no LAN address is not one.
bool isUsableLanAddress(const QString& address);

// selectIPv4 over the system's list with the skipped prefixes of this system; none when the list cannot
// be read or holds no usable address. Callers use "127.0.0.1" then.
std::optional<QString> localIPv4Address(const QString& preferredInterface);

} // namespace tn
