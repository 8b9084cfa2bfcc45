// The server controller with a real LAN server and discovery responder on loopback, a fake pasteboard,
// a scripted network path and a recording account layer.
#include "net/network_monitor.h"
#include "core/app_error.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/phone_link.h"
#include "lan/lan_link.h"
#include "lan/web_socket_server_service.h"
#include "support/fake_pasteboard.h"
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
using Kind = ServerController::ServerState::Kind;

namespace {

const QString kToken = QString::fromLatin1(SettingsKeys::AccessToken);
const QString kPreferredPort = QString::fromLatin1(SettingsKeys::PreferredPort);

// A block of `count` consecutive TCP ports that are free right now.
int freePortBlock(int count)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + QRandomGenerator::global()->bounded(40000);
        bool free = true;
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

PathInfo path(bool reachable, PathInfo::InterfaceKind kind)
{
    PathInfo p;
    p.status = reachable ? PathInfo::Status::Satisfied : PathInfo::Status::Unsatisfied;
    p.usedKinds = {kind};
    p.supportsIPv4 = true;
    return p;
}

struct ControllerTest : ::testing::Test {
    ControllerTest()
    {
        SettingsStore::installShared(SettingsStore::inMemory());
        auto source = std::make_unique<test::FakePathSource>();
        pathSource = source.get();
        monitor = std::make_unique<NetworkMonitor>(std::move(source));
        monitor->startMonitoring();
        config.firstPort = freePortBlock(20);
        config.lastPort = config.firstPort + 19;
        config.pasteboardPollInterval = Ms{20};
        QUdpSocket udp;
        udp.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        config.discovery.port = udp.localPort();
    }

    void signIn(const QString& token) { SecretStore::shared().write(kToken, token); }

    void create()
    {
        ServerController::Environment env;
        env.pasteboard = &pasteboard;
        env.networkMonitor = monitor.get();
        env.lanHooks = &hooks;
        env.localIPv4Address = [this] { return address; };
        controller = std::make_unique<ServerController>(config, env);
        controller->accountHooks.reportDesktopAttributes = [this](ServerController& c, const std::optional<QString>& text) {
            reports << text.value_or(c.ipAddress.get() + QLatin1Char(':') + QString::number(c.port.get()));
        };
        controller->accountHooks.connectGateway = [this](ServerController&) { ++gatewayConnects; };
        controller->captureHooks.handOnPasteboardChange = [this] { handedOn << pasteboard.text.value_or(QString()); };
    }

    bool startAndWaitRunning()
    {
        controller->startServices();
        return waitFor([&] { return controller->state.get().kind == Kind::Running; });
    }

    bool discoveryAnswers()
    {
        return FakePhone::discover(config.discovery.port, 300).has_value();
    }

    // The path source's update, handled on the main thread like the platform's. The monitor announces
    // only a changed path; an address can change under an unchanged one, so then the announcement is
    // made here.
    void deliverPath(const PathInfo& p)
    {
        int announced = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(Notifications::NetworkMonitorDidChange), nullptr, NotificationCenter::Delivery::Posting,
            [&announced](const Notification&) { ++announced; });
        pathSource->deliver(p);
        test::processEvents();
        if (announced == 0) {
            NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::NetworkMonitorDidChange));
        }
    }

    ~ControllerTest() override
    {
        controller.reset();
        SecretStore::shared().remove(kToken);
    }

    test::LogCapture log;
    ServerController::Config config;
    test::FakePasteboard pasteboard;
    test::FakePathSource* pathSource = nullptr;
    std::unique_ptr<NetworkMonitor> monitor;
    LanSendHooks hooks;
    std::optional<QString> address = QStringLiteral("192.168.1.5");
    std::unique_ptr<ServerController> controller;
    QStringList reports;
    int gatewayConnects = 0;
    QStringList handedOn;
};

} // namespace

TEST_F(ControllerTest, LaunchRestoresTheStoredAccount)
{
    struct Case {
        std::optional<QString> token;
        bool loggedIn;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, false}, {QString(), false}, {QStringLiteral("T"), true}}) {
        SCOPED_TRACE(c.token.value_or(QStringLiteral("<none>")).toStdString());
        SecretStore::shared().remove(kToken);
        if (c.token) {
            signIn(*c.token);
        }
        SettingsStore::shared().set(QString::fromLatin1(SettingsKeys::UserNickname), c.loggedIn ? QStringLiteral("小明") : QString());
        log.clear();
        reports.clear();
        gatewayConnects = 0;
        create();
        EXPECT_EQ(controller->isLoggedIn.get(), c.loggedIn);
        EXPECT_TRUE(log.contains(c.loggedIn ? QStringLiteral("ServerController 初始化：isLoggedIn=true，savedNickname=小明")
                                            : QStringLiteral("ServerController 初始化：isLoggedIn=false，savedNickname=-")));
        ASSERT_TRUE(startAndWaitRunning());
        EXPECT_EQ(reports, c.loggedIn ? QStringList{QStringLiteral("192.168.1.5:%1").arg(config.firstPort)} : QStringList{});
        EXPECT_EQ(gatewayConnects, c.loggedIn ? 1 : 0);
        EXPECT_TRUE(log.contains(QStringLiteral("启动成功：ws://192.168.1.5:%1/ws").arg(config.firstPort)));
        // Discovery runs exactly while the server runs and someone is signed in.
        EXPECT_EQ(discoveryAnswers(), c.loggedIn);
        controller.reset();
    }
}

TEST_F(ControllerTest, AStartWhileStartingOrRunningIsIgnored)
{
    create();
    controller->start();
    EXPECT_EQ(controller->state.get().kind, Kind::Starting);
    EXPECT_TRUE(log.contains(QStringLiteral("ServerState 已设为 starting")));
    EXPECT_TRUE(log.contains(QStringLiteral("准备启动：ip=192.168.1.5，port=%1，wsPath=/ws").arg(config.firstPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("已发起启动请求（QtWebSockets 端口：%1）").arg(config.firstPort)));
    controller->start();
    EXPECT_TRUE(log.contains(QStringLiteral("start 被忽略：当前状态=starting")));
    ASSERT_TRUE(waitFor([&] { return controller->state.get().kind == Kind::Running; }));
    EXPECT_TRUE(log.contains(QStringLiteral("即将调用 webSocketService.start(port: %1)").arg(config.firstPort)));
    controller->start();
    EXPECT_TRUE(log.contains(QStringLiteral("start 被忽略：当前状态=running")));

    // From a failed state a start goes on again.
    controller->handleServerStartFailed(AppError::make(QStringLiteral("X"), 1, QStringLiteral("broken")), false);
    EXPECT_EQ(controller->state.get(), ServerController::ServerState::failed(QStringLiteral("broken")));
    EXPECT_TRUE(log.contains(QStringLiteral("启动失败：broken")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("详细错误：Error Domain=X Code=1")));
    controller->start();
    EXPECT_EQ(controller->state.get().kind, Kind::Starting);
}

TEST_F(ControllerTest, APortInUseMovesToTheNextAndWrapsAround)
{
    create();
    const AppError inUse = AppError::make(QStringLiteral("NSPOSIXErrorDomain"), 98, QStringLiteral("in use"));
    struct Case {
        int from;
        int to;
    };
    for (const Case& c : std::vector<Case>{{config.firstPort, config.firstPort + 1}, {config.lastPort, config.firstPort}}) {
        controller->port.set(c.from);
        controller->handleServerStartFailed(inUse, true);
        EXPECT_EQ(controller->port.get(), c.to);
        EXPECT_EQ(SettingsStore::shared().optionalInt(kPreferredPort), c.to);
        EXPECT_EQ(controller->state.get().kind, Kind::Starting);
        EXPECT_TRUE(log.contains(QStringLiteral("端口 %1 冲突，正在重试端口 %2").arg(c.from).arg(c.to)));
    }
}

TEST_F(ControllerTest, TheRealServerMovesOffAHeldPort)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, static_cast<quint16>(config.firstPort)));
    create();
    ASSERT_TRUE(startAndWaitRunning());
    EXPECT_EQ(controller->port.get(), config.firstPort + 1);
    EXPECT_EQ(SettingsStore::shared().optionalInt(kPreferredPort), config.firstPort + 1);
}

TEST_F(ControllerTest, WhenEveryPortIsHeldTheStartFailsInsteadOfLoopingForEver)
{
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int p = config.firstPort; p <= config.lastPort; ++p) {
        holders.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(holders.back()->listen(QHostAddress::AnyIPv4, static_cast<quint16>(p)));
    }
    create();
    controller->start();
    ASSERT_TRUE(waitFor([&] { return controller->state.get().kind == Kind::Failed; }, 10000));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(controller->state.get().kind, Kind::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("启动失败：端口 %1-%2 均被占用，无法启动局域网服务").arg(config.firstPort).arg(config.lastPort)));
    EXPECT_EQ(log.messages(QStringLiteral("主服务")).filter(QStringLiteral("冲突，正在重试端口")).size(), 19);

    // Once a port is free again, the next start succeeds.
    holders[5].reset();
    controller->start();
    ASSERT_TRUE(waitFor([&] { return controller->state.get().kind == Kind::Running; }, 10000));
    EXPECT_EQ(controller->port.get(), config.firstPort + 5);
}

TEST_F(ControllerTest, PreferredPortAcceptsOnlyWholeNumbersOfTheRange)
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
        SettingsStore::shared().remove(kPreferredPort);
        if (c.stored) {
            SettingsStore::shared().set(kPreferredPort, *c.stored);
        }
        EXPECT_EQ(controller->preferredPort(), c.expected);
    }
    EXPECT_EQ(ServerController::Config{}.firstPort, 8080);
    EXPECT_EQ(ServerController::Config{}.lastPort, 8099);
}

TEST_F(ControllerTest, APhoneIsRefusedWhileNobodyIsSignedIn)
{
    create();
    ASSERT_TRUE(startAndWaitRunning());
    FakePhone phone;
    // The refusal may close the socket before the connect call even returns.
    phone.connectTo(static_cast<quint16>(controller->port.get()));
    phone.sendText(QStringLiteral("sneaky"));
    ASSERT_TRUE(waitFor([&] { return phone.disconnectCount() == 1; }));
    EXPECT_EQ(phone.closeCode(), 1001);
    ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("客户端已断开：")); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("客户端连接被拒绝：尚未登录 127.0.0.1:")));
    EXPECT_FALSE(controller->isClientConnected.get());
    EXPECT_FALSE(pasteboard.text.has_value());
    EXPECT_FALSE(discoveryAnswers());

    // Text that a refused phone got in before its socket closed is not written.
    controller->writePhoneTextToPasteboard(QStringLiteral("sneaky"));
    EXPECT_FALSE(pasteboard.text.has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("尚未登录，忽略来自 iOS 的文本")));
}

TEST_F(ControllerTest, ThePhonesTextLandsOnThePasteboardAndIsNotSentBack)
{
    signIn(QStringLiteral("T"));
    create();
    ASSERT_TRUE(startAndWaitRunning());
    FakePhone phone;
    ASSERT_TRUE(phone.connectTo(static_cast<quint16>(controller->port.get())));
    ASSERT_TRUE(waitFor([&] { return controller->isClientConnected.get(); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("客户端已连接：127.0.0.1:")));

    phone.sendText(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return pasteboard.text == QStringLiteral("abc"); }));
    EXPECT_TRUE(log.contains(QStringLiteral("已将来自 iOS 的文本写入剪贴板（3 chars）")));
    waitFor([] { return false; }, 100); // several polls
    EXPECT_TRUE(handedOn.isEmpty());

    pasteboard.copyFromElsewhere(QStringLiteral("xyz"));
    ASSERT_TRUE(waitFor([&] { return handedOn.size() == 1; }));
    EXPECT_TRUE(log.contains(QStringLiteral("系统剪贴板发生了变化")));

    pasteboard.copyFromElsewhere(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")); }));
    EXPECT_EQ(handedOn, QStringList{QStringLiteral("xyz")});

    for (const auto& m : log.messages()) {
        EXPECT_FALSE(m.contains(QLatin1String("abc")) || m.contains(QLatin1String("xyz"))) << m.toStdString();
    }

    phone.close();
    ASSERT_TRUE(waitFor([&] { return !controller->isClientConnected.get(); }));
    EXPECT_EQ(reports.size(), 2); // at start, and when the phone disconnected
}

TEST_F(ControllerTest, PasteboardChecks)
{
    create();
    struct Case {
        const char* name;
        std::function<void(ControllerTest&)> act;
        QString logLine; // empty: nothing logged
        bool handedOn;
    };
    const std::vector<Case> cases = {
        {"no change", [](ControllerTest&) {}, QString(), false},
        {"a change of text", [](ControllerTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("new")); },
         QStringLiteral("系统剪贴板发生了变化"), true},
        {"a change without text", [](ControllerTest& t) { t.pasteboard.copyFromElsewhere(std::nullopt); },
         QStringLiteral("系统剪贴板发生了变化"), true},
        {"the phone's text, seen again after a late change notice",
         [](ControllerTest& t) {
             t.signIn(QStringLiteral("T"));
             t.controller->isLoggedIn.set(true);
             t.controller->writePhoneTextToPasteboard(QStringLiteral("from phone"));
             ++t.pasteboard.count; // the platform announces our own write once more, later
         },
         QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        handedOn.clear();
        c.act(*this);
        controller->handlePasteboardChange();
        const QStringList lines = log.messages(QStringLiteral("剪贴板")).filter(QRegularExpression(QStringLiteral("剪贴板(发生|内容)")));
        EXPECT_EQ(lines, c.logLine.isEmpty() ? QStringList{} : QStringList{c.logLine});
        EXPECT_EQ(handedOn.size(), c.handedOn ? 1 : 0);
    }
}

TEST_F(ControllerTest, AFailedPasteboardWriteChangesNothing)
{
    signIn(QStringLiteral("T"));
    create();
    pasteboard.writable = false;
    controller->writePhoneTextToPasteboard(QStringLiteral("x"));
    EXPECT_TRUE(log.contains(QStringLiteral("写入来自 iOS 的文本到剪贴板失败")));
    EXPECT_FALSE(controller->suppressNextClipboardSync);
    EXPECT_FALSE(controller->lastInboundClipboardFingerprint.has_value());
    EXPECT_EQ(ServerController::textFingerprint(QStringLiteral("x")), ServerController::textFingerprint(QStringLiteral("x")));
    EXPECT_TRUE(ServerController::textFingerprint(QStringLiteral("x")).startsWith(QLatin1String("text:")));
}

TEST_F(ControllerTest, RestartsKeepOnePasteboardPoll)
{
    create();
    for (int i = 0; i < 4; ++i) {
        controller->state.set(ServerController::ServerState::failed(QStringLiteral("x")));
        controller->start();
    }
    test::processEvents();
    pasteboard.countReads = 0;
    waitFor([] { return false; }, 400);
    // One 20 ms poll reads the count about 20 times in 400 ms; four polls would read it about 80 times.
    EXPECT_LT(pasteboard.countReads, 35);
    EXPECT_GT(pasteboard.countReads, 5);
}

TEST_F(ControllerTest, NetworkChanges)
{
    signIn(QStringLiteral("T"));
    create();
    using IK = PathInfo::InterfaceKind;
    struct Step {
        const char* name;
        PathInfo path;
        std::optional<QString> address;
        bool logged;
        bool phoneDropped;
        int reports;
    };
    // Each step starts with a connected phone and set hooks.
    const std::vector<Step> steps = {
        {"first change after launch counts as an interface change", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), true, true, 0},
        {"nothing changed", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), false, false, 0},
        {"reachability lost", path(false, IK::Wifi), QStringLiteral("192.168.1.5"), true, true, 0},
        {"reachability back, same interface and address", path(true, IK::Wifi), QStringLiteral("192.168.1.5"), true, false, 0},
        {"address changed while signed in", path(true, IK::Wifi), QStringLiteral("10.0.0.8"), true, true, 1},
        {"interface changed", path(true, IK::WiredEthernet), QStringLiteral("10.0.0.8"), true, true, 0},
        {"no interface left: the fallback address", path(true, IK::WiredEthernet), std::nullopt, true, true, 1},
    };
    controller->ipAddress.set(QStringLiteral("192.168.1.5"));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        controller->isClientConnected.set(true);
        hooks.lanSendText = [](const QString&, LanSendHooks::Completion) {};
        hooks.lanSendFile = [](const QString&, LanSendHooks::Completion) {};
        log.clear();
        reports.clear();
        const QString before = controller->ipAddress.get();
        address = s.address;
        deliverPath(s.path);
        const QStringList lines = log.messages(QStringLiteral("主服务"));
        EXPECT_EQ(lines.filter(QStringLiteral("网络变化：")).size(), s.logged ? 1 : 0);
        if (s.logged) {
            EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" ip=%1 -> %2").arg(before, s.address.value_or(QStringLiteral("127.0.0.1")))))
                << lines.front().toStdString();
        }
        EXPECT_EQ(controller->isClientConnected.get(), !s.phoneDropped);
        EXPECT_EQ(hooks.isSet(), !s.phoneDropped);
        EXPECT_EQ(lines.contains(QStringLiteral("网络变化导致 LAN 可能不可达，主动断开当前客户端并清空 LAN 回调")), s.phoneDropped);
        EXPECT_EQ(reports.size(), s.reports);
    }

    // Signed out, a new address is not reported.
    controller->isLoggedIn.set(false);
    reports.clear();
    address = QStringLiteral("172.16.0.9");
    deliverPath(path(true, IK::Wifi));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ControllerTest, DiscoveryRunsOnlyWhileRunningAndSignedIn)
{
    create();
    controller->port.set(9000);
    struct Case {
        Kind state;
        bool signedIn;
        bool listening;
    };
    for (const Case& c : std::vector<Case>{{Kind::Running, true, true},
                                           {Kind::Running, false, false},
                                           {Kind::Starting, true, false},
                                           {Kind::Failed, true, false},
                                           {Kind::Running, true, true}}) {
        controller->state.set(ServerController::ServerState::of(c.state));
        controller->isLoggedIn.set(c.signedIn);
        controller->updateDiscoveryState();
        test::processEvents();
        EXPECT_EQ(controller->discoveryService().isListening(), c.listening);
    }
    const auto reply = FakePhone::discover(config.discovery.port, 2000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value(QStringLiteral("port")).toString(), QStringLiteral("9000"));
}

TEST_F(ControllerTest, DiscoveryAlertsLandInTheRuntimeAlert)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::AnyIPv4), config.discovery.port, QAbstractSocket::DontShareAddress));
    create();
    controller->discoveryService().start(8080);
    ASSERT_TRUE(waitFor([&] { return controller->runtimeAlertMessage.get().has_value(); }));
    EXPECT_TRUE(controller->runtimeAlertMessage.get()->startsWith(QStringLiteral("发现端口 %1 被占用").arg(config.discovery.port)));
}

TEST_F(ControllerTest, ScreenshotsAndTheMonitorHook)
{
    create();
    std::function<void(const QString&)> installed;
    controller->captureHooks.startScreenshotMonitor = [&](std::function<void(const QString&)> fn) { installed = std::move(fn); };
    QVariantMap info;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { info = n.userInfo; });
    controller->startClipboardWatch();
    ASSERT_TRUE(installed);
    installed(QStringLiteral("/tmp/shot.png"));
    EXPECT_EQ(info.value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png")));
    EXPECT_TRUE(info.value(QStringLiteral("isScreenshot")).toBool());
}

TEST_F(ControllerTest, TheAddressReportHookIsOptional)
{
    create();
    controller->accountHooks = {};
    controller->reportDesktopAttributes(QStringLiteral("1.2.3.4:8080")); // nothing installed: nothing happens
    controller->accountHooks.reportDesktopAttributes = [this](ServerController&, const std::optional<QString>& text) {
        reports << text.value_or(QStringLiteral("<none>"));
    };
    controller->reportDesktopAttributes(QStringLiteral("1.2.3.4:8080"));
    controller->reportDesktopAttributes();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("1.2.3.4:8080"), QStringLiteral("<none>")}));
}
