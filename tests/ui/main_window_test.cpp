/*
 * Tests MainWindowAlerts and the main window's server panel against the process-wide
 * ServerController. AlertsTest connects the alerts to a fake presenter that records each alert's
 * title, text and buttons, and it counts calls to the logout and terminate callbacks. Each test
 * sets the controller's observables and waits for the resulting alert. Because the controller is
 * shared, values set by one test remain for later ones, so the panel test sets isLoggedIn back to
 * false at its end.
 */
#include "account/gateway_web_socket_client.h"
#include "app/server_controller.h"
#include "net/network_monitor.h"
#include "support/fake_platform.h"
#include "support/wait.h"
#include "ui/main_window.h"
#include "ui/main_window_alerts.h"
#include "ui/server_panel_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>

using namespace tn;

namespace {

struct AlertsTest : ::testing::Test {
    // The member order puts server and fake before alerts, so both exist when alerts is built from
    // them. The two lambdas capture this and only bump the counters.
    AlertsTest()
        : fake(std::make_shared<test::FakeAlertPresenter>())
        , alerts(server, fake, {[this] { ++logouts; }, [this] { ++terminations; }})
    {
    }
    ServerController& server = ServerController::shared();
    std::shared_ptr<test::FakeAlertPresenter> fake;
    int logouts = 0;
    int terminations = 0;
    MainWindowAlerts alerts;
};

} // namespace

TEST_F(AlertsTest, ServiceTextsAreShownOnceUnderTheirTitlesAndCleared)
{
    // Each service text observable is paired with the title its alert must show.
    const std::pair<Observable<std::optional<QString>>*, const char*> cases[] = {
        {&server.runtimeAlertMessage, "发现服务告警"},
        {&server.exportAlertMessage, "日志导出"},
        {&server.isNetErrorMessage, "通知"},
    };
    for (const auto& [text, title] : cases) {
        fake->shown.clear();
        text->set(QStringLiteral("消息"));
        // The alert is shown through the event loop, so the test waits for it instead of checking
        // at once.
        ASSERT_TRUE(test::waitFor([&] { return fake->shown.size() == 1; })) << title;
        EXPECT_EQ(fake->shown[0].message, QString::fromUtf8(title));
        EXPECT_EQ(fake->shown[0].informative, QStringLiteral("消息"));
        EXPECT_EQ(fake->shown[0].buttons, QStringList{QStringLiteral("确定")});
        EXPECT_FALSE(text->get().has_value()); // cleared, so the same text shows again next time
        // An empty string is a value rather than nullopt, yet it must still produce no alert.
        text->set(QString());
        test::processEvents();
        EXPECT_EQ(fake->shown.size(), 1u); // an empty text shows nothing
    }
    EXPECT_EQ(terminations, 0);
}

TEST_F(AlertsTest, ForcedLogoutShowsTheMessageLogsOutAndResetsTheFlag)
{
    server.forceLogoutMessageKey.set(QStringLiteral("您的账号已在其他设备登录，您已被迫下线"));
    // The message key is already set when the flag turns true, and the alert is expected to carry
    // that text.
    server.isForceLoggedOut.set(true);
    ASSERT_TRUE(test::waitFor([&] { return logouts == 1; }));
    ASSERT_EQ(fake->shown.size(), 1u);
    EXPECT_EQ(fake->shown[0].message, QStringLiteral("通知"));
    EXPECT_EQ(fake->shown[0].informative, QStringLiteral("您的账号已在其他设备登录，您已被迫下线"));
    // The alerts set the flag back to false after logging out, so a later forced logout is again a
    // change.
    EXPECT_FALSE(server.isForceLoggedOut.get());
}

TEST_F(AlertsTest, AFailedServerShowsItsTextAndAStoppedOneQuitsAfterTheAlert)
{
    using State = ServerController::ServerState;
    // A failed state carries its reason text, which becomes the alert's informative text under the
    // 服务异常 title.
    server.state.set(State::failed(QStringLiteral("端口被占用")));
    ASSERT_TRUE(test::waitFor([&] { return fake->shown.size() == 1; }));
    EXPECT_EQ(fake->shown[0].message, QStringLiteral("服务异常"));
    EXPECT_EQ(fake->shown[0].informative, QStringLiteral("端口被占用"));
    EXPECT_EQ(terminations, 0);

    // Passing through Running makes the following Stopped a real change of state; that stop shows
    // an alert and then calls terminate.
    server.state.set(State{State::Kind::Running, {}});
    server.state.set(State{State::Kind::Stopped, {}});
    ASSERT_TRUE(test::waitFor([&] { return terminations == 1; }));
    EXPECT_EQ(fake->shown.back().informative, QStringLiteral("WebSocket 服务已意外停止，应用将自动关闭。"));
    // An equal state set again is not a change, so terminations stays at 1.
    server.state.set(State{State::Kind::Stopped, {}}); // no change, no alert
    test::processEvents();
    EXPECT_EQ(terminations, 1);
}

TEST(MainWindowPanel, ShowsTheQRCodeWhileSignedOutAndTheConnectionOnceSignedIn)
{
    auto& server = ServerController::shared();
    // The window takes the shared controller, gateway client and network monitor, with only the
    // alert presenter faked.
    MainWindow window({server, *GatewayWebSocketClient::shared(), NetworkMonitor::shared(),
                       std::make_shared<test::FakeAlertPresenter>()});
    window.show();
    ServerPanelView* panel = window.panel();

    server.isLoggedIn.set(false);
    // Showing the signed-out window asks for a ticket; the closed test port makes that fail quickly.
    ASSERT_TRUE(test::waitFor([&] { return !server.isFetchingQRCode.get(); }));
    // A sign-in payload in JSON; the panel must render it into the qrImage label's pixmap checked
    // below.
    server.qrCodePayload.set(QStringLiteral(R"({"type":"tarnovelle-auth","ticket_id":"T1","ip":"192.168.1.5","port":8080})"));
    test::processEvents();
    EXPECT_TRUE(panel->showsSignIn());
    EXPECT_FALSE(panel->findChild<QLabel*>(QStringLiteral("qrImage"))->pixmap().isNull());
    // Grabbed now, while the sign-in view shows, because signing in below replaces that view
    // before the screenshots are saved.
    const QImage signIn = window.grab().toImage();

    server.isLoggedIn.set(true);
    server.savedUserNickname.set(QStringLiteral("测试用户"));
    // Once signed in, the status text follows isClientConnected and switches between the syncing
    // and disconnected messages.
    server.isClientConnected.set(true);
    test::processEvents();
    EXPECT_FALSE(panel->showsSignIn());
    EXPECT_EQ(panel->statusText(), QStringLiteral("使用局域网与手机信息同步中..."));
    server.isClientConnected.set(false);
    test::processEvents();
    EXPECT_EQ(panel->statusText(), QStringLiteral("已断开与手机的通讯"));

    if (const QByteArray dir = qgetenv("TARNOVELLE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        signIn.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("main-window-sign-in.png")));
        window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("main-window-home.png")));
    }
    // Leaves the shared controller signed out again, since it outlives this window.
    server.isLoggedIn.set(false);
}
