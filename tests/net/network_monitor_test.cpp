/*
 * Tests NetworkMonitor through a fake path source that the monitor owns. Each fixture test starts
 * monitoring and pushes PathInfo snapshots through the fake. It then checks three things: the
 * captured log lines in one category, how many change notifications were posted, and the reported
 * interface type. The first snapshot logs a full report. Each later one logs either a change block
 * with a post or a single no-change line without one. The last test checks the static type
 * detection without any monitor.
 */
#include "core/notification_names.h"
#include "net/network_monitor.h"
#include "support/fake_path_source.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace tn;
using Kind = PathInfo::InterfaceKind;

namespace {

// Turns IPv4 and DNS on and leaves IPv6 off unless asked for, so tests vary only the status, the
// kinds and IPv6.
PathInfo path(PathInfo::Status status, std::set<Kind> kinds, bool v6 = false)
{
    PathInfo p;
    p.status = status;
    p.usedKinds = std::move(kinds);
    p.supportsIPv4 = true;
    p.supportsIPv6 = v6;
    p.supportsDNS = true;
    return p;
}

struct Fixture : ::testing::Test {
    Fixture()
    {
        // The monitor takes ownership of the fake, so a raw pointer is saved before the move.
        // Tests use it to deliver paths and read startCount, and it stays valid while monitor
        // lives.
        auto owned = std::make_unique<test::FakePathSource>();
        source = owned.get();
        monitor = std::make_unique<NetworkMonitor>(std::move(owned));
        // Every NetworkMonitorDidChange post reaches this observer and bumps the counter, which is
        // how tests tell a change from a no-change update.
        token = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(Notifications::NetworkMonitorDidChange), monitor.get(),
            NotificationCenter::Delivery::Posting, [this](const Notification&) { ++notifications; });
    }
    // Delivers a path from the source's side and lets the main thread handle it.
    void deliver(const PathInfo& p)
    {
        // Clearing first makes lines() return only the output of this one delivery.
        log.clear();
        source->deliver(p);
        test::processEvents();
    }
    // Only messages in the monitor's own category are returned, so other log output does not
    // disturb exact comparisons.
    QStringList lines() const { return log.messages(QStringLiteral("网络监听")); }

    test::LogCapture log;
    test::FakePathSource* source = nullptr;
    std::unique_ptr<NetworkMonitor> monitor;
    ObserverToken token;
    int notifications = 0;
};

} // namespace

TEST_F(Fixture, BeforeTheFirstUpdateTheTypeIsUnknownAndTheNetworkReachable)
{
    EXPECT_EQ(monitor->interfaceTypeText(), QStringLiteral("unknown"));
    EXPECT_TRUE(monitor->isReachable.get());
}

TEST_F(Fixture, StartsOnce)
{
    monitor->startMonitoring();
    EXPECT_TRUE(log.contains(QStringLiteral("开始监听网络变化")));
    // The second call must not restart the source: startCount stays 1 and the already-started line
    // is logged instead.
    monitor->startMonitoring();
    EXPECT_EQ(source->startCount, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("网络监听已启动，无需重复启动")));
}

TEST_F(Fixture, FirstUpdateLogsTheSnapshotAndPosts)
{
    monitor->startMonitoring();
    deliver(path(PathInfo::Status::Satisfied, {Kind::Wifi}));
    // The first snapshot opens with the initialisation line, then lists every fact and ends with
    // the separator.
    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("网络监听初始化完成"),
                           QStringLiteral("当前网络状态：网络可用"),
                           QStringLiteral("当前网络类型：WiFi"),
                           QStringLiteral("是否为高流量网络：否"),
                           QStringLiteral("是否受限网络：否"),
                           QStringLiteral("是否支持 IPv4：是"),
                           QStringLiteral("是否支持 IPv6：否"),
                           QStringLiteral("是否支持 DNS：是"),
                           QStringLiteral("---------------"),
                       }));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(monitor->interfaceTypeText(), QStringLiteral("wifi"));

    // The same facts again: one line, nothing posted.
    deliver(path(PathInfo::Status::Satisfied, {Kind::Wifi}));
    // Identical facts yield exactly the no-change line, and the counter stays at 1.
    EXPECT_EQ(lines(), QStringList{QStringLiteral("网络状态回调触发，但关键信息没有变化")});
    EXPECT_EQ(notifications, 1);
}

TEST_F(Fixture, TypeChangeAndLossOfTheNetworkAreLoggedAsChanges)
{
    monitor->startMonitoring();
    deliver(path(PathInfo::Status::Satisfied, {Kind::Wifi}));

    // Wired plus Other resolves to wired. The block names only the fields that changed, here type
    // and IPv6, and the status line is absent because the status stayed satisfied.
    deliver(path(PathInfo::Status::Satisfied, {Kind::WiredEthernet, Kind::Other}, true));
    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("检测到网络发生变化"),
                           QStringLiteral("网络类型变化：WiFi -> 有线网络"),
                           QStringLiteral("IPv6 支持变化：不支持 -> 支持"),
                           QStringLiteral("当前网络状态：网络可用"),
                           QStringLiteral("当前网络类型：有线网络"),
                           QStringLiteral("---------------"),
                       }));
    EXPECT_EQ(monitor->interfaceTypeText(), QStringLiteral("wired"));
    EXPECT_EQ(notifications, 2);

    // Losing the path changes both status and type at once, and isReachable turns false.
    deliver(path(PathInfo::Status::Unsatisfied, {}, true));
    EXPECT_TRUE(lines().contains(QStringLiteral("网络状态变化：网络可用 -> 网络不可用")));
    EXPECT_TRUE(lines().contains(QStringLiteral("网络类型变化：有线网络 -> 未知网络")));
    EXPECT_FALSE(monitor->isReachable.get());
    EXPECT_EQ(monitor->interfaceTypeText(), QStringLiteral("unknown"));
    EXPECT_EQ(notifications, 3);
}

TEST_F(Fixture, AnAddressChangeUnderTheSameFactsIsAChange)
{
    monitor->startMonitoring();
    PathInfo p = path(PathInfo::Status::Satisfied, {Kind::WiredEthernet});
    p.ipv4Addresses = {{QStringLiteral("eth0"), QStringLiteral("10.214.0.2")}};
    p.ipv4DefaultRouteInterface = QStringLiteral("eth0");
    deliver(p);
    ASSERT_EQ(notifications, 1);

    const auto renumbered = [](PathInfo q) {
        q.ipv4Addresses = {{QStringLiteral("eth0"), QStringLiteral("10.214.5.7")}};
        return q;
    };
    const auto addedBeside = [](PathInfo q) {
        q.ipv4Addresses.insert({QStringLiteral("eth0"), QStringLiteral("10.214.9.9")});
        return q;
    };
    const auto routeMoved = [](PathInfo q) {
        q.ipv4Addresses.insert({QStringLiteral("vpn0"), QStringLiteral("10.99.0.1")});
        q.ipv4DefaultRouteInterface = QStringLiteral("vpn0");
        return q;
    };
    struct Step {
        const char* name;
        PathInfo path;
    };
    // The first delivery already posted once; each step below must add exactly one more post.
    int expected = 1;
    // Each step builds on the one before, so it differs from the path delivered just before it
    // only in addresses or default-route interface. The last step returns to p, which still counts
    // as a change because it is compared with the previous snapshot, not the first one.
    for (const Step& step : {Step{"renumbered on the same interface", renumbered(p)},
                             Step{"an address added beside it", addedBeside(renumbered(p))},
                             Step{"the default route on another interface", routeMoved(addedBeside(renumbered(p)))},
                             Step{"back to the start", p}}) {
        SCOPED_TRACE(step.name);
        deliver(step.path);
        EXPECT_EQ(notifications, ++expected);
        // The kind and status did not change: the change block carries no field line.
        EXPECT_EQ(lines(), (QStringList{
                               QStringLiteral("检测到网络发生变化"),
                               QStringLiteral("当前网络状态：网络可用"),
                               QStringLiteral("当前网络类型：有线网络"),
                               QStringLiteral("---------------"),
                           }));
    }
    // Repeating the last delivered path gives no change and no post.
    deliver(p);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("网络状态回调触发，但关键信息没有变化")});
    EXPECT_EQ(notifications, expected);
}

TEST(NetworkMonitorTypes, DetectionFollowsTheFixedOrder)
{
    // Each pair shows which of its two kinds wins: wifi over other, wired over cellular, cellular
    // over loopback and loopback over other. With no kinds, the result is unknown.
    const std::pair<std::set<Kind>, const char*> cases[] = {
        {{Kind::Other, Kind::Wifi}, "wifi"},
        {{Kind::Cellular, Kind::WiredEthernet}, "wired"},
        {{Kind::Loopback, Kind::Cellular}, "cellular"},
        {{Kind::Loopback, Kind::Other}, "loopback"},
        {{Kind::Other}, "other"},
        {{}, "unknown"},
    };
    for (const auto& [kinds, key] : cases) {
        // Only usedKinds is set, since detection is shown to depend on the kinds alone; the status
        // is left at its default.
        PathInfo p;
        p.usedKinds = kinds;
        EXPECT_EQ(NetworkMonitor::keyText(NetworkMonitor::detectInterfaceType(p)), QLatin1String(key));
    }
}
