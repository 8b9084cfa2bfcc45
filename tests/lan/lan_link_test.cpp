// The LAN link with a real LAN server and discovery responder on loopback, a scripted network path and
// a recording owner in place of the rest of the application.
#include "core/app_error.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_link.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"
#include "support/fake_path_source.h"
#include "support/fake_phone.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonValue>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>
#include <QUrl>

using namespace tn;
using test::FakePhone;
using test::waitFor;
using Kind = LanLink::ServerState::Kind;

namespace {

// The storage key under which the link persists the port it settled on.
const QString kPreferredPort = Settings::PreferredPort.key();

// A block of `count` consecutive TCP ports that are free right now.
int freePortBlock(int count)
{
    // Gives up after 200 random tries and returns 0.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // bounded(40000) yields 0 to 39999, so the base lies in 20000 to 59999 and base plus 20
        // stays below 65536.
        const int base = 20000 + QRandomGenerator::global()->bounded(40000);
        bool free = true;
        // Stops at the first port that cannot be bound; each probe is destroyed at the end of its
        // iteration, so every port is free again when the base is returned and may still be taken
        // by another process before the test binds it.
        for (int p = base; p < base + count && free; ++p) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(p));
        }
        if (free) {
            return base;
        }
    }
    return 0;
}

// Builds a path with one used interface kind and IPv4 support but no addresses; deliverPath adds
// the address.
PathInfo path(bool reachable, PathInfo::InterfaceKind kind)
{
    PathInfo p;
    p.status = reachable ? PathInfo::Status::Satisfied : PathInfo::Status::Unsatisfied;
    p.usedKinds = {kind};
    p.supportsIPv4 = true;
    return p;
}

// The LAN link with what the rest of the application would do recorded.
class RecordingLink final : public LanLink {
public:
    using LanLink::LanLink;

    // What isSignedIn answers; tests flip it between calls to change the link's behaviour without
    // any real sign-in.
    bool signedIn = false;
    QStringList reports;
    int watchStarts = 0;
    QStringList phoneTexts;
    QStringList alerts;

    void reportDesktopAttributes(const std::optional<QString>& text) override
    {
        reports << text.value_or(ipAddress.get() + QLatin1Char(':') + QString::number(port.get()));
    }

protected:
    bool isSignedIn() const override { return signedIn; }
    // Counts how many times the link calls this before its server starts.
    void serverWillStart() override { ++watchStarts; }
    void phoneTextReceived(const QString& text) override { phoneTexts << text; }
    void showRuntimeAlert(const QString& text) override { alerts << text; }
};

// Each test gets fresh in-memory settings, a network monitor fed by a scripted path source, a
// block of 20 free TCP ports and a UDP port for discovery.
struct LinkTest : ::testing::Test {
    LinkTest()
    {
        // Installing a new in-memory store per test keeps a PreferredPort saved by one test from
        // steering the next.
        SettingsStore::installShared(SettingsStore::inMemory());
        auto source = std::make_unique<test::FakePathSource>();
        // The raw pointer is kept before ownership moves into the monitor, so deliverPath can
        // still push paths into the same source.
        pathSource = source.get();
        monitor = std::make_unique<NetworkMonitor>(std::move(source));
        monitor->startMonitoring();
        // firstPort and lastPort are both inclusive, so the range is 20 ports wide, the same width
        // as the default 8080 to 8099.
        config.firstPort = freePortBlock(20);
        config.lastPort = config.firstPort + 19;
        QUdpSocket udp;
        // Binding to port 0 makes the system pick a free UDP port; the socket closes when the
        // constructor ends, so the port is only known to have been free a moment ago.
        udp.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        config.discovery.port = udp.localPort();
    }

    void create(bool signedIn = false)
    {
        LanLink::Environment env;
        env.networkMonitor = monitor.get();
        // The lambda reads the fixture's address field at call time, so a test changes the address
        // the link will find by assigning to that field before delivering a path.
        env.localIPv4Address = [this] { return address; };
        link = std::make_unique<RecordingLink>(config, env);
        // Set after construction; nothing in the constructor depends on it.
        link->signedIn = signedIn;
    }

    bool startAndWaitRunning()
    {
        link->start();
        // waitFor polls until the state is Running or its timeout passes; false means the server
        // never came up.
        return waitFor([&] { return link->state.get().kind == Kind::Running; });
    }

    bool discoveryAnswers()
    {
        // A 300 ms wait for a discovery reply; a silent responder gives false.
        return FakePhone::discover(config.discovery.port, 300).has_value();
    }

    // The path source's update, handled on the main thread like the platform's; the path carries the
    // address the lookup finds, as the platform's does.
    void deliverPath(PathInfo p)
    {
        // When the lookup finds nothing, the path carries no IPv4 addresses, matching the
        // no-address steps.
        if (address) {
            p.ipv4Addresses = {{QStringLiteral("eth0"), *address}};
        }
        pathSource->deliver(p);
        // Runs pending events so the monitor's handling and the link's reaction finish before the
        // test checks.
        test::processEvents();
    }

    // Declared first, so it is built before the link and destroyed after it, and the link's
    // teardown is still captured.
    test::LogCapture log;
    LanLink::Config config;
    test::FakePathSource* pathSource = nullptr;
    std::unique_ptr<NetworkMonitor> monitor;
    std::optional<QString> address = QStringLiteral("192.168.1.5");
    // Declared after monitor, so the link is destroyed before the monitor whose pointer it holds.
    std::unique_ptr<RecordingLink> link;
};

} // namespace

TEST_F(LinkTest, AStartWhileStartingOrRunningIsIgnored)
{
    create();
    link->start();
    // start moves to Starting at once, before the server is up.
    EXPECT_EQ(link->state.get().kind, Kind::Starting);
    EXPECT_TRUE(log.contains(QStringLiteral("ServerState 已设为 starting")));
    EXPECT_TRUE(log.contains(QStringLiteral("准备启动：ip=192.168.1.5，port=%1，wsPath=/ws").arg(config.firstPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("已发起启动请求（QtWebSockets 端口：%1）").arg(config.firstPort)));
    // A second start while Starting is refused with a log line naming the current state.
    link->start();
    EXPECT_TRUE(log.contains(QStringLiteral("start 被忽略：当前状态=starting")));
    ASSERT_TRUE(waitFor([&] { return link->state.get().kind == Kind::Running; }));
    EXPECT_TRUE(log.contains(QStringLiteral("即将调用 webSocketService.start(port: %1)").arg(config.firstPort)));
    link->start();
    EXPECT_TRUE(log.contains(QStringLiteral("start 被忽略：当前状态=running")));

    // From a failed state a start goes on again.
    link->handleServerStartFailed(AppError::make(QStringLiteral("X"), 1, QStringLiteral("broken")), false);
    // The failed state carries the error's message text, and the log records both the message and
    // the error's domain and code.
    EXPECT_EQ(link->state.get(), LanLink::ServerState::failed(QStringLiteral("broken")));
    EXPECT_TRUE(log.contains(QStringLiteral("启动失败：broken")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("详细错误：Error Domain=X Code=1")));
    // Failed is not among the states that refuse a start.
    link->start();
    EXPECT_EQ(link->state.get().kind, Kind::Starting);
}

TEST_F(LinkTest, APortInUseMovesToTheNextAndWrapsAround)
{
    create();
    // This domain and code are handled as a port conflict, as the expectations below show.
    const AppError inUse = AppError::make(QStringLiteral("NSPOSIXErrorDomain"), 98, QStringLiteral("in use"));
    struct Case {
        int from;
        int to;
    };
    // A conflict on firstPort moves to firstPort + 1, and a conflict on lastPort wraps back to
    // firstPort.
    for (const Case& c : std::vector<Case>{{config.firstPort, config.firstPort + 1}, {config.lastPort, config.firstPort}}) {
        link->port.set(c.from);
        link->handleServerStartFailed(inUse, true);
        EXPECT_EQ(link->port.get(), c.to);
        // Each retry port is saved as the preferred port as well as set on the link.
        EXPECT_EQ(SettingsStore::shared().optionalInt(kPreferredPort), c.to);
        EXPECT_EQ(link->state.get().kind, Kind::Starting);
        EXPECT_TRUE(log.contains(QStringLiteral("端口 %1 冲突，正在重试端口 %2").arg(c.from).arg(c.to)));
    }
}

TEST_F(LinkTest, TheRealServerMovesOffAHeldPort)
{
    QTcpServer holder;
    // Holding firstPort before the link starts makes the real server's first attempt fail with a
    // conflict.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, static_cast<quint16>(config.firstPort)));
    create();
    ASSERT_TRUE(startAndWaitRunning());
    EXPECT_EQ(link->port.get(), config.firstPort + 1);
    EXPECT_EQ(SettingsStore::shared().optionalInt(kPreferredPort), config.firstPort + 1);
}

// Holding all 20 ports makes every attempt conflict, so the test checks that the link stops after
// one pass.
TEST_F(LinkTest, WhenEveryPortIsHeldTheStartFailsInsteadOfLoopingForEver)
{
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int p = config.firstPort; p <= config.lastPort; ++p) {
        holders.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(holders.back()->listen(QHostAddress::AnyIPv4, static_cast<quint16>(p)));
    }
    create();
    link->start();
    // Up to 10 s for 20 real bind attempts.
    ASSERT_TRUE(waitFor([&] { return link->state.get().kind == Kind::Failed; }, 10000));
    // Waits another 200 ms so that any further retry after Failed would show up as a changed
    // state.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(link->state.get().kind, Kind::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("启动失败：端口 %1-%2 均被占用，无法启动局域网服务").arg(config.firstPort).arg(config.lastPort)));
    // Twenty attempts mean 19 conflicts that move on to a next port; the twentieth conflict ends
    // in Failed instead of retrying.
    EXPECT_EQ(log.messages(QStringLiteral("主服务")).filter(QStringLiteral("冲突，正在重试端口")).size(), 19);

    // Once a port is free again, the next start succeeds.
    holders[5].reset();
    // With only firstPort + 5 released, a new start must reach that port even after the failed
    // pass.
    link->start();
    ASSERT_TRUE(waitFor([&] { return link->state.get().kind == Kind::Running; }, 10000));
    EXPECT_EQ(link->port.get(), config.firstPort + 5);
}

TEST_F(LinkTest, PreferredPortAcceptsOnlyWholeNumbersOfTheRange)
{
    create();
    const int first = config.firstPort;
    const int last = config.lastPort;
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"absent", std::nullopt, first},
                                           {"the last port", QJsonValue(last), last},
                                           {"above the range", QJsonValue(last + 1), first},
                                           {"below the range", QJsonValue(first - 1), first},
                                           {"a text", QJsonValue(QString::number(first + 1)), first},
                                           {"a fraction", QJsonValue(first + 1.5), first},
                                           {"a bool", QJsonValue(true), first},
                                           {"a whole double", QJsonValue(double(first + 2)), first + 2}}) {
        SCOPED_TRACE(c.name);
        // Removing the key first makes each case see only its own stored value, including the
        // absent case.
        SettingsStore::shared().remove(kPreferredPort);
        if (c.stored) {
            SettingsStore::shared().set(kPreferredPort, *c.stored);
        }
        // Whole numbers inside the range, including whole doubles, are kept; text, fractions,
        // bools and values outside the range fall back to firstPort.
        EXPECT_EQ(link->preferredPort(), c.expected);
    }
    // The default range checked here is 8080 to 8099.
    EXPECT_EQ(LanLink::Config{}.firstPort, 8080);
    EXPECT_EQ(LanLink::Config{}.lastPort, 8099);
}

TEST_F(LinkTest, APhoneIsRefusedWhileNobodyIsSignedIn)
{
    create();
    ASSERT_TRUE(startAndWaitRunning());
    FakePhone phone;
    // The refusal may close the socket before the connect call even returns.
    phone.connectTo(static_cast<quint16>(link->port.get()));
    phone.sendText(QStringLiteral("sneaky"));
    ASSERT_TRUE(waitFor([&] { return phone.disconnectCount() == 1; }));
    // The refusal closes the socket with code 1001.
    EXPECT_EQ(phone.closeCode(), 1001);
    ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("客户端已断开：")); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("客户端连接被拒绝：尚未登录 127.0.0.1:")));
    EXPECT_FALSE(link->isClientConnected.get());
    // Discovery does not answer while nobody is signed in.
    EXPECT_FALSE(discoveryAnswers());
}

TEST_F(LinkTest, ASignedInPhoneIsAcceptedAndItsTextHandedOn)
{
    create(true);
    ASSERT_TRUE(startAndWaitRunning());
    EXPECT_EQ(link->watchStarts, 1); // the pasteboard watch starts with the server
    FakePhone phone;
    ASSERT_TRUE(phone.connectTo(static_cast<quint16>(link->port.get())));
    // Waits for both the connected flag and the installed phone link, as these need not become
    // true together.
    ASSERT_TRUE(waitFor([&] { return link->isClientConnected.get() && link->phoneLink().isInstalled(); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("客户端已连接：127.0.0.1:")));
    // Discovery answers once the server is running and someone is signed in.
    EXPECT_TRUE(discoveryAnswers());

    phone.sendText(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return link->phoneTexts == QStringList{QStringLiteral("abc")}; }));

    phone.close();
    ASSERT_TRUE(waitFor([&] { return !link->isClientConnected.get(); }));
    // By the end there is exactly one report, in the ip:port form with the lookup's address.
    EXPECT_EQ(link->reports, QStringList{QStringLiteral("192.168.1.5:%1").arg(link->port.get())});
}

TEST_F(LinkTest, NetworkChanges)
{
    create(true);
    using IK = PathInfo::InterfaceKind;
    struct Step {
        const char* name;
        PathInfo path;
        std::optional<QString> address;
        bool logged;
        int reports;
    };
    // Each step starts with a phone marked connected whose connection is unknown (no LAN server): every
    // change lets it go.
    const std::vector<Step> steps = {
        {"first change after launch counts as an interface change", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), true, 0},
        {"nothing changed", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), false, 0},
        {"reachability lost", path(false, IK::Wifi), QStringLiteral("192.168.1.5"), true, 0},
        {"reachability back, same interface and address", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), true, 0},
        {"address changed while signed in", path(true, IK::Wifi), QStringLiteral("10.0.0.8"), true, 1},
        {"interface changed", path(true, IK::WiredEthernet), QStringLiteral("10.0.0.8"), true, 0},
        {"no interface left: the fallback address", path(true, IK::WiredEthernet), std::nullopt, true, 1},
    };
    link->ipAddress.set(QStringLiteral("192.168.1.5"));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        link->isClientConnected.set(true);
        // Installs handlers that do nothing, so each step can check whether the change uninstalled
        // them.
        link->phoneLink().install([](const QString&, PhoneLink::Completion) {}, [](const FileHandle&, PhoneLink::FileCompletion) {});
        log.clear();
        link->reports.clear();
        // Read before the path arrives, to check the logged "ip=before -> after" transition.
        const QString before = link->ipAddress.get();
        address = s.address;
        deliverPath(s.path);
        const QStringList lines = log.messages(QStringLiteral("主服务"));
        EXPECT_EQ(lines.filter(QStringLiteral("网络变化：")).size(), s.logged ? 1 : 0);
        if (s.logged) {
            EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" ip=%1 -> %2").arg(before, s.address.value_or(QStringLiteral("127.0.0.1")))))
                << lines.front().toStdString();
        }
        // Every logged change disconnects the phone and uninstalls the phone link; an unlogged
        // step leaves both in place.
        EXPECT_EQ(link->isClientConnected.get(), !s.logged);
        EXPECT_EQ(link->phoneLink().isInstalled(), !s.logged);
        EXPECT_EQ(lines.contains(QStringLiteral("网络变化导致 LAN 可能不可达，主动断开当前客户端并清空 LAN 回调")), s.logged);
        EXPECT_EQ(link->reports.size(), s.reports);
    }

    // Signed out, a new address is not reported.
    link->signedIn = false;
    link->reports.clear();
    address = QStringLiteral("172.16.0.9");
    deliverPath(path(true, IK::Wifi));
    EXPECT_TRUE(link->reports.isEmpty());
}

TEST_F(LinkTest, APhoneWhoseConnectionTheChangeLeavesStaysConnected)
{
    // A phone over loopback: no change of the LAN touches its connection.
    create(true);
    ASSERT_TRUE(startAndWaitRunning());
    FakePhone phone;
    ASSERT_TRUE(phone.connectTo(static_cast<quint16>(link->port.get())));
    ASSERT_TRUE(waitFor([&] { return link->isClientConnected.get(); }));
    using IK = PathInfo::InterfaceKind;
    // All three changes are logged, but none of them drops a phone connected over loopback.
    const std::pair<PathInfo, std::optional<QString>> changes[] = {
        {path(true, IK::Wifi), QStringLiteral("10.0.0.8")},
        {path(false, IK::Wifi), QStringLiteral("10.0.0.8")},
        {path(true, IK::WiredEthernet), std::nullopt},
    };
    for (const auto& [p, a] : changes) {
        address = a;
        deliverPath(p);
    }
    EXPECT_EQ(log.messages(QStringLiteral("主服务")).filter(QStringLiteral("网络变化：")).size(), 3);
    EXPECT_FALSE(log.contains(QStringLiteral("网络变化导致 LAN 可能不可达，主动断开当前客户端并清空 LAN 回调")));
    EXPECT_EQ(link->reports.size(), 2); // the address was still looked up again and reported
    // A 100 ms wait gives any delayed disconnect time to arrive before the checks.
    waitFor([] { return false; }, 100);
    EXPECT_TRUE(link->isClientConnected.get());
    EXPECT_TRUE(link->phoneLink().isInstalled());
    EXPECT_EQ(phone.disconnectCount(), 0);
}

TEST_F(LinkTest, DiscoveryRunsOnlyWhileRunningAndSignedIn)
{
    create();
    // Set without starting the server, so only the state set below decides whether discovery
    // listens.
    link->port.set(9000);
    struct Case {
        Kind state;
        bool signedIn;
        bool listening;
    };
    // Only Running together with signed in listens; the last case shows discovery comes back after
    // a Failed state.
    for (const Case& c : std::vector<Case>{{Kind::Running, true, true},
                                           {Kind::Running, false, false},
                                           {Kind::Starting, true, false},
                                           {Kind::Failed, true, false},
                                           {Kind::Running, true, true}}) {
        link->state.set(LanLink::ServerState::of(c.state));
        link->signedIn = c.signedIn;
        link->updateDiscoveryState();
        test::processEvents();
        EXPECT_EQ(link->discoveryService().isListening(), c.listening);
    }
    const auto reply = FakePhone::discover(config.discovery.port, 2000);
    ASSERT_TRUE(reply.has_value());
    // The discovery reply carries the port as text.
    EXPECT_EQ(reply->value(QStringLiteral("port")).toString(), QStringLiteral("9000"));
}

TEST_F(LinkTest, AfterShutDownDiscoveryNoLongerAnswers)
{
    create(true);
    ASSERT_TRUE(startAndWaitRunning());
    ASSERT_TRUE(waitFor([&] { return discoveryAnswers(); }));
    // After shutDown, neither updateDiscoveryState nor start makes discovery answer again.
    link->shutDown();
    EXPECT_FALSE(discoveryAnswers());
    // Nothing brings it back once shut down.
    link->updateDiscoveryState();
    link->start();
    test::processEvents();
    EXPECT_FALSE(discoveryAnswers());
}

TEST_F(LinkTest, DiscoveryAlertsLandInTheRuntimeAlert)
{
    QUdpSocket holder;
    // Holding the discovery port without sharing makes the responder's bind fail.
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::AnyIPv4), config.discovery.port, QAbstractSocket::DontShareAddress));
    create();
    // Starts discovery directly with port 8080 and no server running; the failed bind is expected
    // to surface only through showRuntimeAlert.
    link->discoveryService().start(8080);
    ASSERT_TRUE(waitFor([&] { return !link->alerts.isEmpty(); }));
    EXPECT_TRUE(link->alerts.front().startsWith(QStringLiteral("发现端口 %1 被占用").arg(config.discovery.port)));
}
