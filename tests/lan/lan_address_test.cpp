// Which address the desktop announces: the interface table rules, the Linux skip list and default route.
#include "lan/lan_address.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace tn;

namespace {

// Builds an entry of family kAfInet with the given numeric host; the default flags are kIffRunning
// plus bit 0x1, so a case that passes only 0x1 gets an interface that is not running, and the
// tunnel and loopback cases pass their own flag sets.
InterfaceAddress v4(const char* name, const char* host, unsigned flags = kIffRunning | 0x1)
{
    return InterfaceAddress{QString::fromLatin1(name), flags, kAfInet, true, QString::fromLatin1(host)};
}

// Builds an entry with family 10 and no numeric host, so it can never yield an IPv4 address even
// when its name matches the preferred interface.
InterfaceAddress v6(const char* name)
{
    return InterfaceAddress{QString::fromLatin1(name), kIffRunning, 10, true, std::nullopt};
}

// The flags of a tun device with a process behind it: up, running, point-to-point, no ARP, multicast.
constexpr unsigned kTunFlags = 0x1 | kIffPointToPoint | kIffRunning | kIffNoArp | 0x1000;

// Loopback is placed in most cases, and no case expects a debug line for it, so it is dropped
// without being logged as a skipped virtual interface.
InterfaceAddress loopback()
{
    return v4("lo0", "127.0.0.1", kIffRunning | kIffLoopback);
}

} // namespace

// Each case runs selectIPv4 over the entries with a preferred name and a prefix list, then checks
// the address returned, the exact Debug lines in order, and the line that names the chosen
// address.
TEST(SelectIPv4, FollowsTheInterfaceRules)
{
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> entries;
        QString preferred;
        QStringList skipped;
        // An empty optional means no entry qualifies, and then no chosen-address line is checked.
        std::optional<QString> expected;
        // Only interfaces dropped by name or flags produce these lines; the not-running and
        // IPv6-only cases expect an empty list, so those drops are silent.
        QStringList debugLines;
    };
    const QString en0 = QStringLiteral("en0");
    // The first case puts en1 before en0 and still expects en0, so the preferred name outranks
    // list order; the last two cases skip vpn0, office0 and mesh0 by flags alone, since those
    // names match no prefix.
    const std::vector<Case> cases = {
        {"the preferred interface wins even when it comes last",
         {loopback(), v4("utun0", "10.8.0.2"), v4("en1", "192.168.1.9"), v4("en0", "192.168.1.5")}, en0,
         virtualInterfacePrefixes(), QStringLiteral("192.168.1.5"), {QStringLiteral("获取本机 IP 时跳过虚拟接口：utun0")}},
        {"only a tunnel, a bridge and loopback: nothing", {loopback(), v4("utun3", "10.0.0.1"), v4("bridge100", "192.168.2.1")},
         en0, virtualInterfacePrefixes(), std::nullopt,
         {QStringLiteral("获取本机 IP 时跳过虚拟接口：utun3"), QStringLiteral("获取本机 IP 时跳过虚拟接口：bridge100")}},
        {"an interface that is not running is skipped silently",
         {v4("en1", "192.168.0.9", 0x1), v4("en2", "192.168.0.7")}, en0, virtualInterfacePrefixes(), QStringLiteral("192.168.0.7"), {}},
        {"an IPv6-only preferred interface does not count", {v6("en0"), v4("en5", "10.1.1.1")}, en0,
         virtualInterfacePrefixes(), QStringLiteral("10.1.1.1"), {}},
        {"a Linux host: the default-route interface after container bridges",
         {loopback(), v4("docker0", "172.17.0.1"), v4("br-1a2b", "172.18.0.1"), v4("virbr0", "192.168.122.1"),
          v4("wg0", "10.6.0.2"), v4("wlp2s0", "192.168.1.20"), v4("enp3s0", "192.168.1.10")},
         QStringLiteral("enp3s0"), skippedInterfacePrefixes(), QStringLiteral("192.168.1.10"),
         {QStringLiteral("获取本机 IP 时跳过虚拟接口：docker0"), QStringLiteral("获取本机 IP 时跳过虚拟接口：br-1a2b"),
          QStringLiteral("获取本机 IP 时跳过虚拟接口：virbr0"), QStringLiteral("获取本机 IP 时跳过虚拟接口：wg0")}},
        {"without the preferred interface the first usable one is kept",
         {v4("veth12", "172.20.0.1"), v4("eno1", "10.0.0.5"), v4("wlan0", "10.0.0.6")}, en0, skippedInterfacePrefixes(),
         QStringLiteral("10.0.0.5"), {QStringLiteral("获取本机 IP 时跳过虚拟接口：veth12")}},
        {"a tunnel holding the default route is no LAN, whatever its name",
         {loopback(), v4("vpn0", "10.99.0.1", kTunFlags), v4("enp3s0", "192.168.1.10")}, QStringLiteral("vpn0"),
         skippedInterfacePrefixes(), QStringLiteral("192.168.1.10"), {QStringLiteral("获取本机 IP 时跳过虚拟接口：vpn0")}},
        {"a point-to-point link, and one without ARP, are no LAN either",
         {v4("office0", "10.98.0.2", kIffRunning | kIffPointToPoint), v4("mesh0", "10.97.0.2", kIffRunning | kIffNoArp)},
         QStringLiteral("office0"), skippedInterfacePrefixes(), std::nullopt,
         {QStringLiteral("获取本机 IP 时跳过虚拟接口：office0"), QStringLiteral("获取本机 IP 时跳过虚拟接口：mesh0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case keeps one case's lines out of the next; it has to exist before
        // selectIPv4 runs.
        test::LogCapture log;
        EXPECT_EQ(selectIPv4(c.entries, c.preferred, c.skipped), c.expected);
        QStringList debug;
        // Only Debug lines are compared exactly; the chosen-address line is logged at another
        // level and is looked for separately below.
        for (const auto& line : log.lines()) {
            if (line.level == AppLogger::Debug) {
                debug << line.message;
            }
        }
        EXPECT_EQ(debug, c.debugLines);
        // The preferred message is expected only when an entry with the preferred name holds the
        // expected host; in the vpn0 case the preferred name is vpn0 but the address comes from
        // enp3s0, so the fallback message is expected.
        if (c.expected) {
            const bool preferred = std::any_of(c.entries.begin(), c.entries.end(),
                                               [&](const InterfaceAddress& e) { return e.name == c.preferred && e.numericHost == c.expected; });
            EXPECT_TRUE(log.contains(preferred ? QStringLiteral("本机 IP 使用优先接口 %1：%2").arg(c.preferred, *c.expected)
                                               : QStringLiteral("本机 IP 使用备选接口：") + *c.expected));
        }
    }
}

TEST(SelectIPv4, ContainerAndVirtualMachineBridgesAreNotTheLan)
{
    // Each bridge alone beside loopback: none is the desktop's address, unless it holds a physical port.
    const std::set<QString> physical = {QStringLiteral("br-lan"), QStringLiteral("bridge0")};
    // Only br-lan and bridge0 answer true here; br0 is absent from the set yet still expected to
    // be used, so a plain br0 must not match the skip rules at all.
    const auto physicalBridge = [&](const QString& name) { return physical.count(name) != 0; };
    const std::pair<const char*, bool> cases[] = {
        {"docker0", false},  {"br-5f1c2d", false}, {"virbr0", false},    {"cni0", false},   {"podman0", false},
        {"podman3", false},  {"cni-podman0", false}, {"incusbr0", false}, {"lxcbr0", false}, {"lxdbr0", false},
        {"mpqemubr0", false}, {"vboxnet0", false}, {"vmnet8", false},
        // Bridges over the Ethernet card, and a plain br0, are the LAN.
        {"br-lan", true},    {"bridge0", true},    {"br0", true},
    };
    for (const auto& [name, used] : cases) {
        SCOPED_TRACE(name);
        // The preferred name en0 is absent from these entries, so the bridge is picked only as a
        // fallback when it is not skipped.
        const std::vector<InterfaceAddress> entries = {loopback(), v4(name, "10.88.0.1")};
        EXPECT_EQ(selectIPv4(entries, QStringLiteral("en0"), skippedInterfacePrefixes(), physicalBridge),
                  used ? std::optional<QString>(QStringLiteral("10.88.0.1")) : std::nullopt);
    }
}

TEST(BridgePorts, ABridgeHoldsAPhysicalPortWhenOneOfItsPortsHasADevice)
{
    // A sysfs-like tree: br0 over eth0 (a device) and a tap; podman0 over veths; eth0 is no bridge.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    // br0, podman0 and empty0 get a brif directory of ports, eth0 gets a device entry, and tap0,
    // veth1 and veth2 are plain directories with neither.
    for (const char* path : {"br0/brif", "podman0/brif", "eth0/device", "tap0", "veth1", "veth2", "empty0/brif"}) {
        ASSERT_TRUE(dir.mkpath(QString::fromLatin1(path)));
    }
    // Creates root/bridge/brif/port as a symlink whose target is root/port/brport.
    const auto link = [&](const QString& port, const QString& bridge) {
        return QFile::link(root.path() + "/" + port + "/brport", root.path() + "/" + bridge + "/brif/" + port);
    };
    // br0 ends up with eth0 and tap0, podman0 with veth1 and veth2, and empty0 with no ports.
    ASSERT_TRUE(link("eth0", "br0") && link("tap0", "br0") && link("veth1", "podman0") && link("veth2", "podman0"));
    // br0 counts because its port eth0 has a device; podman0's veths have none; eth0 has no brif;
    // empty0 has no ports; missing0 does not exist; and ".." must not be read as a bridge above
    // the root.
    const std::pair<const char*, bool> cases[] = {
        {"br0", true}, {"podman0", false}, {"eth0", false}, {"empty0", false}, {"missing0", false}, {"..", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(bridgeHoldsPhysicalPort(QString::fromLatin1(name), root.path()), expected) << name;
    }
}

TEST(DefaultRoute, TakesTheLowestMetricDefaultRouteThatIsUp)
{
    // Tab-separated rows under an Iface header: wlp2s0 and enp3s0 are default routes at metrics
    // 600 and 100, docker0 has a non-zero destination, and tun0 has the lowest metric, 50, but a
    // Flags column of 0000, so it is not counted as up.
    const QByteArray table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "tun0\t00000000\t00000000\t0000\t0\t0\t50\t00000000\t0\t0\t0\n";
    // Of the two default routes that are up, enp3s0's metric of 100 beats wlp2s0's 600.
    EXPECT_EQ(defaultRouteInterfaceIn(table), QStringLiteral("enp3s0"));
    // A header with no rows gives no interface rather than an empty name.
    EXPECT_EQ(defaultRouteInterfaceIn("Iface\tDestination\n"), std::nullopt);
    // The network monitor takes every default route that is up, whatever its metric.
    EXPECT_EQ(defaultRouteInterfacesIn(table), (std::set<QString>{QStringLiteral("enp3s0"), QStringLiteral("wlp2s0")}));
}

TEST(InterfaceReader, SeesTheLoopbackInterface)
{
    const auto entries = readInterfaceAddresses();
    ASSERT_TRUE(entries.has_value());
    const bool loopbackSeen = std::any_of(entries->begin(), entries->end(), [](const InterfaceAddress& e) {
        return e.family == kAfInet && (e.flags & kIffLoopback) && e.numericHost == QStringLiteral("127.0.0.1");
    });
    EXPECT_TRUE(loopbackSeen);
}
