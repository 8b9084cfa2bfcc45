// The server controller with the real gateway client against the fake service's gateway, in a network
// namespace of the test's own (the gateway socket goes out from a veth address the test can move), with
// the router and the cloud uploader on the fake service: what a copy made while the gateway is away
// becomes, for each way the connection can end.
#include "account/gateway_web_socket_client.h"
#include "account/namespace_fixture.h"
#include "app/server_controller.h"
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "cloud/file_tools.h"
#include "support/fake_gateway_hub.h"
#include "support/fake_pasteboard.h"
#include "support/file_tools_config.h"
#include "support/log_capture.h"
#include "support/tcp_relay.h"

#include <QTemporaryDir>

using namespace tn;
using namespace tn::test;

namespace {

const QString kCompletePath = QStringLiteral("/api/storage/v1/upload/multipart/complete");
const QString kInitPath = QStringLiteral("/api/storage/v1/upload/multipart/init");

// The names of the files announced on the gateway.
QStringList announcedFiles(const FakeGatewayHub& hub)
{
    QStringList names;
    for (const auto& m : hub.messages()) {
        for (const auto& item : m.clipboard_data().files().items()) {
            names << QString::fromStdString(item.name());
        }
    }
    return names;
}

} // namespace

class ControllerGatewayTest : public InOwnNamespace<AccountTest> {
protected:
    void TearDown() override
    {
        endDesk();
        InOwnNamespace::TearDown();
    }

    // The desktop as the application puts it together: the controller over the gateway client, and the
    // router handing what is copied to the uploader, which announces through that client.
    void startDesk(GatewayClientConfig c)
    {
        c.appVersion = QStringLiteral("1.2.3");
        c.deviceLabel = [] { return QStringLiteral("pc"); };
        c.backoffUnit = Ms{5};
        c.jitter = [] { return 1.0; };
        c.networkMonitor = monitor.get();
        client = std::make_shared<GatewayWebSocketClient>(c);
        ServerController::Environment env;
        env.pasteboard = &pasteboard;
        env.networkMonitor = monitor.get();
        env.gateway = client;
        env.account = Account::Config{serviceConfig(), fastTiming(), fastReports()};
        env.screenshotMonitor = &screenshots;
        env.store = &store;
        controller = std::make_unique<ServerController>(ServerController::Config{}, env);

        tools = std::make_unique<FileTools>(fileToolsConfigFor(fake.baseUrl(), Ms{60000}));
        ClipboardCloudUploader::Dependencies up;
        up.isLoggedIn = [this] { return controller->isLoggedIn.get(); };
        up.fileTools = tools.get();
        up.announce = [c = client](const QList<ws_hub::ClipboardFile>& items, std::function<void(bool)> delivered, qint64 handedInMs) {
            c->sendClipboardFiles(items, std::move(delivered), handedInMs);
        };
        up.store = &store;
        uploader = std::make_unique<ClipboardCloudUploader>(up);
        ClipboardSyncRouter::Dependencies roads;
        roads.phoneLink = &controller->phoneLink();
        roads.isClientConnected = [this] { return controller->isClientConnected.get(); };
        roads.documentSyncMode = [] { return DocumentSyncMode::TextOnly; };
        roads.uploadClipboardText = [this](const QString& text, ClipboardSyncRouter::Done done) {
            uploader->uploadClipboardText(text, std::move(done));
        };
        roads.uploadClipboardFile = [this](const FileHandle& file, ClipboardSyncRouter::Done done) {
            uploader->uploadClipboardFile(file, std::move(done));
        };
        roads.store = &store;
        router = std::make_unique<ClipboardSyncRouter>(roads);
        router->startListening();
    }
    void endDesk()
    {
        if (client) {
            client->disconnect(false);
        }
        router.reset();
        uploader.reset();
        tools.reset();
        controller.reset();
        client.reset();
    }

    void copyText(const QString& text)
    {
        pasteboard.copyFromElsewhere(text);
        controller->pasteboardWatcher().handlePasteboardChange();
    }

    LogCapture log;
    FakePasteboard pasteboard;
    ScreenshotFileMonitor screenshots;
    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
    std::shared_ptr<GatewayWebSocketClient> client;
    std::unique_ptr<ServerController> controller;
    std::unique_ptr<FileTools> tools;
    std::unique_ptr<ClipboardCloudUploader> uploader;
    std::unique_ptr<ClipboardSyncRouter> router;
};

// The phone is online on the gateway; then the connection ends, and the gateway refuses new ones for a
// while. Where the application made or met the end itself, the phone stays reachable: a text copied
// meanwhile is uploaded at once and announced once the gateway is back. Where the phone is really away (it
// went offline, a sign-out, a kick) or the bound has passed, it is not: the copy is skipped with a line
// that names it by its length, and nothing is uploaded.
TEST_F(ControllerGatewayTest, ACopyMadeWhileTheGatewayReconnectsReachesThePhoneUnlessThePhoneIsAway)
{
    enum class End { ServiceCloses, Breaks, PongMissing, AddressMoves, PhoneOffline, SignOut, Kick, BoundPassed };
    struct Row {
        const char* name;
        End end;
        bool reachable;
    };
    const Row rows[] = {
        {"the gateway closes the connection", End::ServiceCloses, true},
        {"the connection breaks", End::Breaks, true},
        {"a pong goes missing", End::PongMissing, true},
        {"a network change takes the socket's address", End::AddressMoves, true},
        {"the phone went offline before the connection broke", End::PhoneOffline, false},
        {"a sign-out", End::SignOut, false},
        {"a kick, then the gateway closes the connection", End::Kick, false},
        {"the connection broke longer ago than the bound", End::BoundPassed, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ip(network()));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.71.0.2"), true));
        storeToken(kToken); // a sign-out row removed it
        FakeGatewayHub& hub = fake.gateway();
        hub.clear();
        hub.refuseStatus = 0;
        hub.setPhoneOnline(true);
        log.clear();
        TcpRelay relay(fake.port());
        ASSERT_TRUE(relay.listen());
        GatewayClientConfig c;
        c.baseUrl = QUrl(row.end == End::PongMissing ? relay.baseUrl() : fake.baseUrl());
        c.pingInterval = row.end == End::PongMissing ? Ms{1000} : Ms{60000};
        c.announcementWaitLimit = row.end == End::BoundPassed ? Ms{500} : Ms{60000};
        startDesk(c);
        client->connect();
        ASSERT_TRUE(waitFor([&] { return client->isConnected() && client->isPhoneOnline(); }));
        const int uploadsBefore = fake.count(kCompletePath);
        const int initsBefore = fake.count(kInitPath);

        hub.refuseStatus = 503; // away for a while
        switch (row.end) {
        case End::ServiceCloses:
            ASSERT_TRUE(hub.close(1000));
            break;
        case End::Breaks:
            ASSERT_TRUE(hub.drop());
            break;
        case End::PongMissing:
            relay.freeze(TcpRelay::Freeze::BothWays);
            break;
        case End::AddressMoves:
            ASSERT_TRUE(ip(network(QStringLiteral("10.71.0.3"))));
            break;
        case End::PhoneOffline:
            hub.setPhoneOnline(false);
            ASSERT_TRUE(waitFor([&] { return !client->isPhoneOnline(); }));
            ASSERT_TRUE(hub.drop());
            break;
        case End::SignOut:
            controller->account().session().logout();
            break;
        case End::Kick:
            ASSERT_TRUE(hub.sendKick(ws_hub::KickNotify::REASON_REPLACED));
            ASSERT_TRUE(waitFor([&] { return controller->isForceLoggedOut.get(); }));
            ASSERT_TRUE(hub.close(1000));
            break;
        case End::BoundPassed:
            ASSERT_TRUE(hub.drop());
            ASSERT_TRUE(waitFor([&] { return !client->isConnected(); }));
            waitFor([] { return false; }, 600);
            break;
        }
        ASSERT_TRUE(waitFor([&] { return !client->isConnected(); }, 20000));
        EXPECT_FALSE(client->isPhoneOnline()); // the published flag tells only what the open connection said
        EXPECT_EQ(controller->isPhoneReachable(), row.reachable);

        const QString text = QStringLiteral("复制的文字 %1").arg(++n);
        copyText(text);
        if (!row.reachable) {
            EXPECT_TRUE(log.contains(QStringLiteral("系统剪贴板变化：手机未连接，跳过同步：文字（%1 字符）").arg(text.size())));
            processEvents();
            EXPECT_EQ(fake.count(kInitPath), initsBefore);
            endDesk();
            continue;
        }
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("系统剪贴板变化：手机未连接")));
        // Uploaded while the gateway is still away; announced once it is back.
        ASSERT_TRUE(waitFor([&] { return fake.count(kCompletePath) == uploadsBefore + 1; }));
        EXPECT_FALSE(client->isConnected());
        EXPECT_TRUE(announcedFiles(hub).isEmpty());
        hub.refuseStatus = 0;
        ASSERT_TRUE(waitFor([&] { return announcedFiles(hub).size() == 1; }, 20000));
        EXPECT_TRUE(announcedFiles(hub).first().endsWith(QLatin1String(".txt")));
        ASSERT_TRUE(waitFor([&] { return client->isPhoneOnline(); }));
        EXPECT_TRUE(controller->isPhoneReachable());
        endDesk();
    }
    fake.gateway().refuseStatus = 0;
}
