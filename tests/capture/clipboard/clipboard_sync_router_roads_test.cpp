// The router on its real roads: the LAN server with a fake phone on loopback, and the cloud uploader
// against the fake service.
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/private_temp_store.h"
#include "cloud/file_tools.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/phone_link.h"
#include "lan/web_socket_server_service.h"
#include "support/fake_phone.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace tn;
using namespace tn::test;

namespace {

const QString kCompletePath = QStringLiteral("/api/storage/v1/upload/multipart/complete");

} // namespace

// A screenshot cut while it goes over the LAN: the phone is told to drop what it has, and the cloud road
// after the failed LAN send reads the same descriptor and fails as well. Nothing counts it as sent.
TEST(RouterRoads, AScreenshotCutWhileItGoesOverTheLanIsSentByNeitherRoad)
{
    auto previous = SettingsStore::installShared(SettingsStore::inMemory());
    SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-roads"));
    LogCapture log;
    FakeService fake;
    fake.validTokens.insert(QStringLiteral("tok-roads"));
    ASSERT_TRUE(fake.listen());
    FileToolsConfig toolsConfig;
    toolsConfig.serviceConfig = [&fake] {
        ServiceClient::Config s;
        s.baseUrl = QUrl(fake.baseUrl());
        s.appVersion = QStringLiteral("1.0.0");
        s.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans")}; };
        return s;
    };
    toolsConfig.ossDomain = QStringLiteral("aliyuncs.com");
    toolsConfig.blobHostSuffix = QStringLiteral("blob.core.windows.net");
    FileTools tools(toolsConfig);
    QTemporaryDir dir;
    PrivateTempStore store(dir.filePath(QStringLiteral("store")));
    ClipboardCloudUploader::Dependencies uploaderDeps;
    uploaderDeps.isLoggedIn = [] { return true; };
    uploaderDeps.fileTools = &tools;
    uploaderDeps.announce = [](const QList<ws_hub::ClipboardFile>&) { return true; };
    uploaderDeps.store = &store;
    ClipboardCloudUploader uploader(uploaderDeps, ClipboardCloudUploaderConfig{Ms{5000}});

    LanPhoneLink link;
    LanServerConfig lanConfig;
    lanConfig.chunkSize = 1024;
    int port = 0;
    WebSocketServerService::Callbacks callbacks;
    callbacks.onServerStarted = [&port](int p) { port = p; };
    WebSocketServerService server(callbacks, link, lanConfig);
    server.start(0);
    ASSERT_TRUE(waitFor([&] { return port > 0; }));
    FakePhone phone;
    ASSERT_TRUE(phone.connectTo(static_cast<quint16>(port)));
    ASSERT_TRUE(waitFor([&] { return link.isInstalled(); }));

    ClipboardSyncRouter::Dependencies deps;
    deps.phoneLink = &link;
    deps.isClientConnected = [] { return true; };
    deps.documentSyncMode = [] { return DocumentSyncMode::TextOnly; };
    deps.uploadClipboardText = [&uploader](const QString& text, ClipboardSyncRouter::Done done) {
        uploader.uploadClipboardText(text, std::move(done));
    };
    deps.uploadClipboardFile = [&uploader](const FileHandle& file, ClipboardSyncRouter::Done done) {
        uploader.uploadClipboardFile(file, std::move(done));
    };
    deps.store = &store;
    ClipboardSyncRouter router(deps);

    std::vector<bool> results;
    std::vector<ObserverToken> observers;
    for (const char* name : {Notifications::FileUploadSucceeded, Notifications::FileUploadFailed}) {
        const bool ok = name == Notifications::FileUploadSucceeded;
        observers.push_back(NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
            [&results, ok](const Notification&) { results.push_back(ok); }));
    }

    const QString path = makeFile(dir.path(), QStringLiteral("shot.png"), patternedBytes(5 * 1024));
    phone.beforeFileAnswer = [&](const PbEnvelope& envelope) {
        if (envelope.file().phase() == META) {
            QFile::resize(path, 1500);
        }
    };
    router.routeFile(QUrl::fromLocalFile(path), true);
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }, 20000)) << log.messages().join(QLatin1Char('\n')).toStdString();
    processEvents(5);

    EXPECT_EQ(results, std::vector<bool>{false});
    const FakePhone::ReceivedFile* received = phone.lastFile();
    ASSERT_NE(received, nullptr);
    EXPECT_FALSE(received->complete);
    EXPECT_TRUE(waitFor([&] { return received->cancelled; }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("读取分片失败：shot.png: 分片读取大小不符")));
    EXPECT_TRUE(log.contains(QStringLiteral("LAN 文件发送失败，fallback 到云端：shot.png")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("剪贴板文件云上传失败：shot.png：分片读取大小不符")));
    EXPECT_EQ(fake.count(kCompletePath), 0);

    SecretStore::shared().remove(Settings::AccessToken.key());
    SettingsStore::installShared(previous);
}
