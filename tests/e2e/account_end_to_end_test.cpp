// Sign-in on one machine with real parts: dev-service (the fake vendor service) as its own process, the
// application's runtime with its shared server controller and account in this process, phone-sim probing
// the discovery responder. The test asks for the QR code itself, as the sign-in page does when shown.
#include "account/account.h"
#include "account/gateway_web_socket_client.h"
#include "account/service_config.h"
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/e2e_processes.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

using namespace tn;
using tn::test::runTool;
using tn::test::ToolResult;
using tn::test::waitFor;

namespace {

class DevService : public tn::test::DevServiceProcess {
public:
    DevService() : DevServiceProcess(QStringLiteral(DEV_SERVICE_BIN)) {}
};

// The port of this process's discovery responder: its own, beside any copy the user runs.
int discoveryPort()
{
    static const int port = tn::test::freeUdpPort();
    return port;
}

// The discovery probe as phone-sim sends it, with a few tries while the responder changes state.
ToolResult probe(int wantExit)
{
    ToolResult r;
    for (int attempt = 0; attempt < 10 && r.exitCode != wantExit; ++attempt) {
        r = runTool(QStringLiteral(PHONE_SIM_BIN), {QStringLiteral("--discovery-port"), QString::number(discoveryPort()),
                                                    QStringLiteral("--info"), QStringLiteral("--wait"), QStringLiteral("0.2")});
    }
    return r;
}

} // namespace

TEST(AccountEndToEnd, TheApplicationSignsInAgainstTheDevService)
{
    DevService dev;
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    qputenv(ServiceConfig::EnvironmentVariable, dev.url().toUtf8());
    qputenv("TARNOVELLE_DISCOVERY_PORT", QByteArray::number(discoveryPort()));

    // Taking the runtime creates the server controller and wires the account into it.
    AppRuntimeController& runtime = AppRuntimeController::shared();
    ServerController& server = ServerController::shared();
    Account& account = server.account();
    EXPECT_FALSE(server.isLoggedIn.get());
    runtime.startIfNeeded();
    ASSERT_TRUE(waitFor([&] { return server.state.get().kind == ServerController::ServerState::Kind::Running; }));

    // The ticket, shown as the QR code with the LAN address (polled at test speed).
    account.signIn().setTiming(SignInTiming{Ms{50}, Ms{5}, Ms{90000}});
    account.signIn().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return server.qrTicketStatus.get() == QRTicketStatus::Pending; }))
        << dev.output().toStdString();
    const QJsonObject payload = QJsonDocument::fromJson(server.qrCodePayload.get().value_or(QString()).toUtf8()).object();
    EXPECT_EQ(payload.value("type").toString(), "tarnovelle-auth");
    const QString ticket = payload.value("ticket_id").toString();
    EXPECT_FALSE(ticket.isEmpty());
    EXPECT_EQ(payload.value("ip").toString(), server.ipAddress.get());
    EXPECT_EQ(payload.value("port").toInt(), server.port.get());

    // The phone scans, then confirms.
    ASSERT_EQ(dev.command("scan").exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return server.qrTicketStatus.get() == QRTicketStatus::Scanned; }));
    EXPECT_FALSE(server.qrScannedNickname.get().isEmpty());
    ASSERT_EQ(dev.command("confirm").exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return server.isLoggedIn.get(); })) << dev.output().toStdString();

    // Token and ticket stored, profile fetched, address reported, gateway connected.
    const auto token = SecretStore::shared().read(Settings::AccessToken.key());
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->isEmpty());
    EXPECT_EQ(Settings::TicketID.stored(), ticket);
    ASSERT_TRUE(waitFor([&] { return Settings::UserID.stored().value_or(QString()) != QString(); }));
    const QString address = server.ipAddress.get() + QLatin1Char(':') + QString::number(server.port.get());
    EXPECT_TRUE(waitFor([&] { return dev.output().contains(QStringLiteral("desktop address: ") + address); }))
        << dev.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return GatewayWebSocketClient::shared()->isConnected(); })) << dev.output().toStdString();
    EXPECT_FALSE(dev.output().contains(*token)); // the token never shows in the service's console

    // Discovery answers for the signed-in user.
    const ToolResult found = probe(0);
    EXPECT_EQ(found.exitCode, 0) << found.output.toStdString();
    EXPECT_TRUE(found.output.contains(QLatin1String("\"protocol\":\"tarnovelle-discovery-v1\"")));
    EXPECT_TRUE(found.output.contains(QStringLiteral("\"user_id\":\"%1\"").arg(*Settings::UserID.stored())))
        << found.output.toStdString();

    // Logout ends it all: the gateway says goodbye and discovery falls silent.
    account.session().logout();
    EXPECT_FALSE(server.isLoggedIn.get());
    EXPECT_TRUE(waitFor([&] { return dev.output().contains(QLatin1String("-- gateway close")); })) << dev.output().toStdString();
    const ToolResult silent = probe(2);
    EXPECT_EQ(silent.exitCode, 2) << silent.output.toStdString();
    EXPECT_FALSE(SecretStore::shared().read(Settings::AccessToken.key()).has_value());

    runtime.stop();
    qunsetenv(ServiceConfig::EnvironmentVariable);
}
