// The server controller put together: a real LAN server on loopback, the account against the fake
// service, a fake gateway and an in-memory pasteboard.
#include "account/account_fixture.h"
#include "app/server_controller.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "net/network_monitor.h"
#include "support/fake_pasteboard.h"
#include "support/fake_path_source.h"
#include "support/fake_phone.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUdpSocket>

using namespace tn;
using namespace tn::test;
using Kind = ServerController::ServerState::Kind;

namespace {

// Endpoint whose request count in the fake service shows whether the controller reported its
// desktop attributes.
const QString kAttributes = QStringLiteral("/api/v1/user/desktop_attributes");

// Builds controllers wired to in-memory fakes, so each test drives the real controller with no
// real clipboard, network path or screenshot folder.
class ServerControllerTest : public AccountTest {
protected:
    // The TCP and UDP ports are read from sockets bound to port 0, so the system picks a free one,
    // and the sockets are let go before the controller uses the numbers.
    std::unique_ptr<ServerController> makeController()
    {
        ServerController::Config config;
        QTcpServer tcp;
        tcp.listen(QHostAddress::AnyIPv4, 0);
        // Setting first and last port to the same number gives the server a one-port range, so a
        // test knows which port the server must end up on.
        config.firstPort = config.lastPort = tcp.serverPort();
        tcp.close();
        QUdpSocket udp;
        udp.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        config.discovery.port = udp.localPort();
        // A 20 ms poll keeps pasteboard change detection quick; the fixed 100 ms waits in the
        // tests rely on it to cover several polls.
        config.pasteboard.pollInterval = Ms{20};
        ServerController::Environment env;
        env.pasteboard = &pasteboard;
        env.networkMonitor = &monitor;
        env.localIPv4Address = [] { return std::optional<QString>(QStringLiteral("10.1.2.3")); };
        env.gateway = gateway;
        env.account = Account::Config{serviceConfig(), fastTiming(), fastReports()};
        env.screenshotMonitor = &screenshots;
        return std::make_unique<ServerController>(config, env);
    }

    // Returns false if the state never reaches Running before waitFor gives up, so callers can
    // ASSERT on it.
    static bool startAndWaitRunning(ServerController& controller)
    {
        controller.startServices();
        return waitFor([&] { return controller.state.get().kind == Kind::Running; });
    }

    LogCapture log;
    FakePasteboard pasteboard;
    // The monitor reads network paths from a fake source instead of the system.
    NetworkMonitor monitor{std::make_unique<FakePathSource>()};
    ScreenshotFileMonitor screenshots;
};

} // namespace

TEST_F(ServerControllerTest, LaunchRestoresTheStoredAccount)
{
    struct Case {
        std::optional<QString> token;
        bool loggedIn;
    };
    // Three cases: no stored token, a stored empty token, and the valid token "T"; only the last
    // should restore a signed-in account.
    for (const Case& c : std::vector<Case>{{std::nullopt, false}, {QString(), false}, {QStringLiteral("T"), true}}) {
        SCOPED_TRACE(c.token.value_or(QStringLiteral("<none>")).toStdString());
        // The token is removed on each pass so a token stored by the previous case cannot carry
        // over.
        SecretStore::shared().remove(Settings::AccessToken.key());
        if (c.token) {
            storeToken(*c.token);
            fake.validTokens.insert(*c.token);
        }
        // The stored nickname is set per case because the launch log line prints it, or "-" when
        // empty.
        Settings::UserNickname.set(c.loggedIn ? QStringLiteral("小明") : QString());
        log.clear();
        gateway->calls.clear();
        // The fake service keeps counting across loop passes, so the check below waits for one
        // request more than this baseline.
        const int reported = fake.count(kAttributes);
        auto controller = makeController();
        EXPECT_EQ(controller->isLoggedIn.get(), c.loggedIn);
        EXPECT_TRUE(log.contains(c.loggedIn ? QStringLiteral("ServerController 初始化：isLoggedIn=true，savedNickname=小明")
                                            : QStringLiteral("ServerController 初始化：isLoggedIn=false，savedNickname=-")));
        ASSERT_TRUE(startAndWaitRunning(*controller));
        // Signed in, the start reports the address and connects the gateway.
        if (c.loggedIn) {
            ASSERT_TRUE(waitFor([&] { return fake.count(kAttributes) == reported + 1; }));
            ASSERT_FALSE(fake.reportedAttributes.isEmpty());
            EXPECT_EQ(fake.reportedAttributes.last(), QStringLiteral("10.1.2.3:%1").arg(controller->port.get()));
        }
        EXPECT_EQ(gateway->calls, c.loggedIn ? QStringList{"connect"} : QStringList{});
        // Discovery runs exactly while the server runs and someone is signed in.
        test::processEvents();
        EXPECT_EQ(controller->discoveryService().isListening(), c.loggedIn);
    }
}

TEST_F(ServerControllerTest, ThePhonesTextLandsOnThePasteboardOnlyWhileSignedInAndIsNotSentBack)
{
    storeToken(QStringLiteral("tok-S"));
    fake.validTokens.insert(QStringLiteral("tok-S"));
    auto controller = makeController();
    ASSERT_TRUE(startAndWaitRunning(*controller));
    FakePhone phone;
    // The port property is not a quint16, so it is narrowed for the fake phone's connect call.
    ASSERT_TRUE(phone.connectTo(static_cast<quint16>(controller->port.get())));
    ASSERT_TRUE(waitFor([&] { return controller->isClientConnected.get(); }));
    EXPECT_TRUE(controller->isPhoneReachable());

    phone.sendText(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return pasteboard.string() == QStringLiteral("abc"); }));
    // The predicate is never true, so this simply waits 100 ms; the phone's own write must not be
    // seen as a clipboard change, which would send it back.
    waitFor([] { return false; }, 100); // several polls
    EXPECT_FALSE(log.contains(QStringLiteral("系统剪贴板发生了变化")));
    // A write from outside the controller is a real change, and it must show up in the log.
    pasteboard.copyFromElsewhere(QStringLiteral("xyz"));
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("系统剪贴板发生了变化")); }));

    // Text that a refused phone got in before its socket closed is not written.
    controller->account().session().logout();
    // Called directly after logout, standing in for text that reached the controller just before
    // the refused phone's socket closed.
    controller->writePhoneTextToPasteboard(QStringLiteral("sneaky"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("xyz"));
    EXPECT_TRUE(log.contains(QStringLiteral("尚未登录，忽略来自 iOS 的文本")));
}

TEST_F(ServerControllerTest, TheAccountReportsAndSignsOutThroughTheControllersState)
{
    storeToken(QStringLiteral("tok-S"));
    fake.validTokens.insert(QStringLiteral("tok-S"));
    auto controller = makeController();

    // The server-address alert's report with a text; a 401 lands on the controller's forced-logout state.
    controller->reportDesktopAttributes(QStringLiteral("9.9.9.9:1"));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 1; }));
    EXPECT_EQ(fake.reportedAttributes.last(), "9.9.9.9:1");
    // The next POST to the attributes endpoint gets a 401, which the account reads as an expired
    // sign-in.
    fake.enqueue("POST", kAttributes, FakeReply::empty(401));
    controller->ipAddress.set(QStringLiteral("10.1.2.3")); // the server is not started here
    controller->reportDesktopAttributes();
    ASSERT_TRUE(waitFor([&] { return controller->isForceLoggedOut.get(); }));
    EXPECT_EQ(controller->forceLogoutMessageKey.get(), "登录已过期，请重新登录");

    // Logout through the account clears the controller's sign-in state.
    controller->account().session().logout();
    EXPECT_FALSE(controller->isLoggedIn.get());
    EXPECT_FALSE(controller->latestAuthToken.has_value());

    // Signed out, the report sends nothing.
    const int sent = fake.count(kAttributes);
    controller->reportDesktopAttributes();
    // Fixed 100 ms wait that gives any stray request time to reach the fake service before
    // counting.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(fake.count(kAttributes), sent);
}

TEST_F(ServerControllerTest, TheCodeOnScreenFollowsTheServersPortAndAddress)
{
    auto controller = makeController();
    controller->port.set(8080);
    controller->ipAddress.set(QStringLiteral("10.1.2.3"));
    // The code's payload is JSON that carries the ticket, port and ip fields read below.
    controller->account().signIn().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return controller->qrCodePayload.get().has_value(); }));
    // Parses the current payload on each call, so later checks see what the port and address
    // setters rewrote.
    const auto fields = [&] { return QJsonDocument::fromJson(controller->qrCodePayload.get()->toUtf8()).object(); };
    const QString ticket = fields().value(QStringLiteral("ticket_id")).toString();
    EXPECT_EQ(fields().value(QStringLiteral("port")).toInt(), 8080);

    // A port conflict moves the server after the code was made.
    controller->port.set(8081);
    EXPECT_EQ(fields().value(QStringLiteral("port")).toInt(), 8081);
    controller->ipAddress.set(QStringLiteral("10.9.9.9"));
    EXPECT_EQ(fields().value(QStringLiteral("ip")).toString(), QStringLiteral("10.9.9.9"));
    // Only port and ip are rewritten; the ticket stays the same, so the code still refers to the
    // same sign-in.
    EXPECT_EQ(fields().value(QStringLiteral("ticket_id")).toString(), ticket);

    // Without a code on screen nothing is made up.
    controller->qrCodePayload.set(std::nullopt);
    controller->port.set(8082);
    EXPECT_FALSE(controller->qrCodePayload.get().has_value());
}
