/*
 * Picks the desktop's LAN IPv4 address. localIPv4Address reads the system's interface list and
 * hands it to selectIPv4. selectIPv4 filters the list by family, running state, loopback,
 * point-to-point or no-ARP flags and two name-prefix lists, then returns the preferred interface
 * at once or else the first entry that passed. A name matching a skipped prefix passes only when
 * the physicalBridge predicate accepts it. isUsableLanAddress checks separately that a text
 * address is IPv4 a phone could reach.
 */
#include "lan/lan_address.h"

#include "core/app_logger.h"
#include "lan/log_categories.h"

#include <QHostAddress>

namespace tn {

const QStringList& virtualInterfacePrefixes()
{
    // Built once on the first call as a function-local static, so the returned reference stays
    // valid for the rest of the program.
    static const QStringList prefixes = {
        QStringLiteral("utun"),  QStringLiteral("ppp"),   QStringLiteral("tap"),    QStringLiteral("tun"),
        QStringLiteral("awdl"),  QStringLiteral("llw"),   QStringLiteral("ipsec"),  QStringLiteral("vmnet"),
        QStringLiteral("bridge"), QStringLiteral("stf"),  QStringLiteral("gif"),
    };
    return prefixes;
}

const QStringList& linuxVirtualInterfacePrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("docker"), QStringLiteral("br-"),      QStringLiteral("virbr"),   QStringLiteral("veth"),
        QStringLiteral("wg"),     QStringLiteral("tailscale"), QStringLiteral("zt"),     QStringLiteral("vboxnet"),
        QStringLiteral("lxcbr"),  QStringLiteral("lxdbr"),    QStringLiteral("cni"),     QStringLiteral("flannel"),
        QStringLiteral("podman"), QStringLiteral("incusbr"),  QStringLiteral("mpqemubr"),
    };
    return prefixes;
}

QStringList skippedInterfacePrefixes()
{
    // Returns a fresh list on each call, the general prefixes first and then the Linux ones. Order
    // does not matter to selectIPv4, which only asks whether any prefix matches.
    return virtualInterfacePrefixes() + linuxVirtualInterfacePrefixes();
}

std::optional<QString> selectIPv4(const std::vector<InterfaceAddress>& entries, const QString& preferredInterface,
                                  const QStringList& skippedPrefixes,
                                  const std::function<bool(const QString&)>& physicalBridge)
{
    std::optional<QString> fallback;
    for (const InterfaceAddress& entry : entries) {
        // Masking both bits and comparing with kIffRunning keeps only entries that are running and
        // not loopback. A running loopback has both bits set, and a down interface has neither.
        if (!entry.hasAddress || entry.family != kAfInet
            || (entry.flags & (kIffRunning | kIffLoopback)) != kIffRunning) {
            continue;
        }
        bool skipped = false;
        // Every prefix is tested, with no early break. "bridge0" matches "bridge" and is skipped
        // unless physicalBridge vouches for it.
        for (const QString& prefix : skippedPrefixes) {
            skipped |= entry.name.startsWith(prefix);
        }
        // A point-to-point link (a VPN or PPP tunnel) or one without ARP has no LAN behind it, whatever its name.
        const bool tunnel = (entry.flags & (kIffPointToPoint | kIffNoArp)) != 0;
        // physicalBridge is called only for a skipped name that is not a tunnel. An empty
        // std::function, the default argument, is tested before it could be invoked.
        if (tunnel || (skipped && !(physicalBridge && physicalBridge(entry.name)))) {
            logDebug(LogCategory::Network, QStringLiteral("获取本机 IP 时跳过虚拟接口：") + entry.name);
            continue;
        }
        // Checked after the skip test, so an entry with no numeric host text neither wins nor
        // becomes the fallback.
        if (!entry.numericHost) {
            continue;
        }
        // Exact name match. With preferredInterface "en0" and entries eth0 then en0, en0 is
        // returned although eth0 came first.
        if (entry.name == preferredInterface) {
            logInfo(LogCategory::Network, QStringLiteral("本机 IP 使用优先接口 %1：%2").arg(entry.name, *entry.numericHost));
            return entry.numericHost;
        }
        // Only the first qualifying entry is kept, so list order decides whenever the preferred
        // interface is absent.
        if (!fallback) {
            fallback = entry.numericHost;
        }
    }
    if (fallback) {
        logInfo(LogCategory::Network, QStringLiteral("本机 IP 使用备选接口：") + *fallback);
    }
    // nullopt when no entry qualified; nothing is logged in that case.
    return fallback;
}

QString preferredInterfaceName()
{
    return defaultRouteInterface().value_or(QStringLiteral("en0"));
}

bool isUsableLanAddress(const QString& address)
{
    const QHostAddress parsed(address);
    return parsed.protocol() == QAbstractSocket::IPv4Protocol && !parsed.isLoopback()
           && parsed != QHostAddress(QHostAddress::AnyIPv4) && !parsed.isBroadcast() && !parsed.isMulticast();
}

std::optional<QString> localIPv4Address(const QString& preferredInterface)
{
    const auto entries = readInterfaceAddresses();
    // An unreadable list yields nullopt, the same as a list with no usable entry.
    if (!entries) {
        return std::nullopt;
    }
    // The system bridge check is passed in as a lambda, so selectIPv4 itself does not depend on
    // it.
    return selectIPv4(*entries, preferredInterface, skippedInterfacePrefixes(),
                      [](const QString& name) { return bridgeHoldsPhysicalPort(name); });
}

} // namespace tn
