#include "platform/linux/netlink_path_source_linux.h"

#include <gtest/gtest.h>

using namespace tn;
using Itf = NetlinkPathSource::Interface;
using Kind = PathInfo::InterfaceKind;

namespace {
Itf itf(const char* name, Kind kind, bool v4, bool defaultRoute, bool running = true)
{
    Itf i;
    i.name = QString::fromLatin1(name);
    i.up = true;
    i.running = running;
    i.loopback = kind == Kind::Loopback;
    i.hasIPv4 = v4;
    i.kind = kind;
    i.hasDefaultRoute = defaultRoute;
    return i;
}
} // namespace

TEST(NetlinkPath, ALanWithoutADefaultRouteIsStillReachable)
{
    const PathInfo p = NetlinkPathSource::computePath({itf("lo", Kind::Loopback, true, false), itf("eth0", Kind::WiredEthernet, true, false)}, false);
    EXPECT_EQ(p.status, PathInfo::Status::Satisfied);
    EXPECT_TRUE(p.uses(Kind::WiredEthernet));
    EXPECT_FALSE(p.supportsDNS);
}

TEST(NetlinkPath, TheDefaultRouteChoosesTheUsedInterfaces)
{
    const PathInfo p = NetlinkPathSource::computePath(
        {itf("docker0", Kind::Other, true, false), itf("wlan0", Kind::Wifi, true, true)}, true);
    EXPECT_EQ(p.usedKinds, std::set<Kind>{Kind::Wifi});
    EXPECT_TRUE(p.supportsIPv4);
    EXPECT_TRUE(p.supportsDNS);
}

TEST(NetlinkPath, OnlyLoopbackOrDownInterfacesMeanUnreachable)
{
    const PathInfo p = NetlinkPathSource::computePath(
        {itf("lo", Kind::Loopback, true, false), itf("eth0", Kind::WiredEthernet, true, true, /*running*/ false)}, true);
    EXPECT_EQ(p.status, PathInfo::Status::Unsatisfied);
    EXPECT_TRUE(p.usedKinds.empty());
}

TEST(NetlinkPath, TheAddressesAreThoseARunningNonLoopbackInterfaceHolds)
{
    Itf lo = itf("lo", Kind::Loopback, true, false);
    lo.ipv4Addresses = {QStringLiteral("127.0.0.1")};
    Itf lan = itf("lan0", Kind::Other, true, true);
    lan.ipv4Addresses = {QStringLiteral("10.214.5.7"), QStringLiteral("10.214.9.9")};
    Itf down = itf("eth1", Kind::WiredEthernet, true, false, /*running*/ false);
    down.ipv4Addresses = {QStringLiteral("192.168.3.3")};
    const PathInfo p = NetlinkPathSource::computePath({lo, lan, down}, true, QStringLiteral("lan0"));
    using A = PathInfo::IPv4Address;
    EXPECT_EQ(p.ipv4Addresses, (std::set<A>{{QStringLiteral("lan0"), QStringLiteral("10.214.5.7")},
                                            {QStringLiteral("lan0"), QStringLiteral("10.214.9.9")}}));
    EXPECT_EQ(p.ipv4DefaultRouteInterface, QStringLiteral("lan0"));
}

TEST(NetlinkPath, TheRealSourceDeliversTheCurrentPathAtStart)
{
    NetlinkPathSource source;
    std::atomic_int calls{0};
    source.start([&](const PathInfo&) { ++calls; });
    for (int i = 0; i < 200 && calls == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(calls.load(), 1);
}
