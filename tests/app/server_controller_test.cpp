#include "app/server_controller.h"
#include "account/account_fixture.h"
#include "net/network_monitor.h"
#include "lan/phone_link.h"
#include "support/fake_pasteboard.h"
#include "support/fake_path_source.h"

#include <QTcpServer>
#include <QUdpSocket>

using namespace tn;
using namespace tn::test;

namespace {
const QString kAttributes = QStringLiteral("/api/v1/user/desktop_attributes");
}

// The account wired into a server controller of its own: the controller's hooks reach the account, and
// what the account publishes is the controller's state.
class ServerControllerAccountTest : public AccountTest {
protected:
    std::unique_ptr<ServerController> makeController()
    {
        ServerController::Config config;
        QTcpServer tcp;
        tcp.listen(QHostAddress::AnyIPv4, 0);
        config.firstPort = config.lastPort = tcp.serverPort();
        tcp.close();
        QUdpSocket udp;
        udp.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        config.discovery.port = udp.localPort();
        ServerController::Environment env;
        env.pasteboard = &pasteboard;
        env.networkMonitor = &monitor;
        env.lanHooks = &lanHooks;
        env.localIPv4Address = [] { return std::optional<QString>(QStringLiteral("10.1.2.3")); };
        return std::make_unique<ServerController>(config, env);
    }

    FakePasteboard pasteboard;
    NetworkMonitor monitor{std::make_unique<FakePathSource>()};
    LanSendHooks lanHooks;
};

TEST_F(ServerControllerAccountTest, TheControllersHooksReachTheAccountWhileItIsInstalled)
{
    storeToken(QStringLiteral("tok-S"));
    fake.validTokens.insert(QStringLiteral("tok-S"));
    auto controller = makeController();
    auto wired = std::make_unique<ServerControllerAccount>(*controller, Account::Config{serviceConfig(), fastTiming()}, gateway);
    EXPECT_TRUE(controller->isLoggedIn.get());

    // Start of the services while signed in: the address report and the gateway.
    controller->startServices();
    ASSERT_TRUE(waitFor([&] { return controller->state.get().kind == ServerController::ServerState::Kind::Running; }));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 1; }));
    EXPECT_EQ(fake.reportedAttributes.first(), QStringLiteral("10.1.2.3:%1").arg(controller->port.get()));
    EXPECT_EQ(gateway->calls, QStringList{"connect"});

    // The server-address alert's report with a text; a 401 lands on the controller's forced-logout state.
    controller->reportDesktopAttributes(QStringLiteral("9.9.9.9:1"));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 2; }));
    EXPECT_EQ(fake.reportedAttributes.last(), "9.9.9.9:1");
    fake.enqueue("POST", kAttributes, FakeReply::empty(401));
    controller->reportDesktopAttributes();
    ASSERT_TRUE(waitFor([&] { return controller->isForceLoggedOut.get(); }));
    EXPECT_EQ(controller->forceLogoutMessageKey.get(), "登录已过期，请重新登录");

    // Logout through the account clears the controller's sign-in state.
    wired->account().session().logout();
    EXPECT_FALSE(controller->isLoggedIn.get());
    EXPECT_FALSE(controller->latestAuthToken.has_value());

    // Uninstalled, the controller's report goes nowhere.
    storeToken(QStringLiteral("tok-S"));
    wired.reset();
    EXPECT_FALSE(static_cast<bool>(controller->accountHooks.reportDesktopAttributes));
    const int sent = fake.count(kAttributes);
    controller->reportDesktopAttributes();
    waitFor([] { return false; }, 100);
    EXPECT_EQ(fake.count(kAttributes), sent);
}
