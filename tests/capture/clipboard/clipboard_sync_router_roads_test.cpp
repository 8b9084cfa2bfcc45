// The router on its real roads: the LAN server with a fake phone on loopback, and the cloud uploader
// against the fake service.
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "cloud/file_tools.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/process_limits.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/phone_link.h"
#include "lan/web_socket_server_service.h"
#include "support/exhausted_descriptors.h"
#include "support/fake_phone.h"
#include "support/fake_screen_platform.h"
#include "support/fake_service.h"
#include "support/file_tools_config.h"
#include "support/files.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>

#include <sys/resource.h>

using namespace tn;
using namespace tn::test;

namespace {

const QString kCompletePath = QStringLiteral("/api/storage/v1/upload/multipart/complete");
const QString kInitPath = QStringLiteral("/api/storage/v1/upload/multipart/init");

// A signed-in user's cloud road against the fake service, and the router's dependencies on it.
struct Roads {
    explicit Roads(ClipboardCloudUploaderConfig uploaderConfig = ClipboardCloudUploaderConfig{Ms{5000}},
                   Ms requestTimeout = Ms{60000})
        : previous(SettingsStore::installShared(SettingsStore::inMemory()))
    {
        SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-roads"));
        fake.validTokens.insert(QStringLiteral("tok-roads"));
        listening = fake.listen();
        tools = std::make_unique<FileTools>(fileToolsConfigFor(fake.baseUrl(), requestTimeout));
        ClipboardCloudUploader::Dependencies uploaderDeps;
        uploaderDeps.isLoggedIn = [] { return true; };
        uploaderDeps.fileTools = tools.get();
        uploaderDeps.announce = [](const QList<ws_hub::ClipboardFile>&, std::function<void(bool)> delivered, qint64) {
            MainThread::post([delivered = std::move(delivered)] { delivered(true); });
        };
        uploaderDeps.store = &store;
        uploader = std::make_unique<ClipboardCloudUploader>(uploaderDeps, uploaderConfig);

        for (const char* name : {Notifications::FileUploadSucceeded, Notifications::FileUploadFailed}) {
            const bool ok = name == Notifications::FileUploadSucceeded;
            observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this, ok](const Notification& n) {
                    results.push_back(ok);
                    if (ok) {
                        delivered.insert(SendResults::ItemRef::fromUserInfo(n.userInfo).itemID.value_or(QString()));
                    }
                }));
        }
    }
    ~Roads()
    {
        uploader.reset();
        SecretStore::shared().remove(Settings::AccessToken.key());
        SettingsStore::installShared(previous);
    }

    // The router's dependencies: the LAN road through the link while isClientConnected says so, the
    // cloud road through the uploader.
    ClipboardSyncRouter::Dependencies routerDependencies(PhoneLink* link, std::function<bool()> isClientConnected)
    {
        ClipboardSyncRouter::Dependencies deps;
        deps.phoneLink = link;
        deps.isClientConnected = std::move(isClientConnected);
        deps.documentSyncMode = [] { return DocumentSyncMode::TextOnly; };
        deps.uploadClipboardText = [this](const QString& text, ClipboardSyncRouter::Done done) {
            uploader->uploadClipboardText(text, std::move(done));
        };
        deps.uploadClipboardFile = [this](const FileHandle& file, ClipboardSyncRouter::Done done) {
            uploader->uploadClipboardFile(file, std::move(done));
        };
        deps.store = &store;
        return deps;
    }

    std::shared_ptr<SettingsStore> previous;
    LogCapture log;
    FakeService fake;
    bool listening = false;
    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
    std::unique_ptr<FileTools> tools;
    std::unique_ptr<ClipboardCloudUploader> uploader;
    // Every item's result, in the order they came, and the item ids of the successes.
    std::vector<bool> results;
    QSet<QString> delivered;
    std::vector<ObserverToken> observers;
};

// The process's soft limit on open files lowered for a while, as under `prlimit --nofile=N:N`.
class LoweredFileLimit {
public:
    explicit LoweredFileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LoweredFileLimit(const LoweredFileLimit&) = delete;
    LoweredFileLimit& operator=(const LoweredFileLimit&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    bool ok_ = false;
};

} // namespace

// A screenshot cut while it goes over the LAN: the phone is told to drop what it has, and the cloud road
// after the failed LAN send reads the same descriptor and fails as well. Nothing counts it as sent.
TEST(RouterRoads, AScreenshotCutWhileItGoesOverTheLanIsSentByNeitherRoad)
{
    Roads roads;
    ASSERT_TRUE(roads.listening);
    LogCapture& log = roads.log;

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

    ClipboardSyncRouter router(roads.routerDependencies(&link, [] { return true; }));
    const std::vector<bool>& results = roads.results;

    const QString path = makeFile(roads.dir.path(), QStringLiteral("shot.png"), patternedBytes(5 * 1024));
    phone.beforeFileAnswer = [&](const PbEnvelope& envelope) {
        if (envelope.file().phase() == META) {
            QFile::resize(path, 1500);
        }
    };
    router.routeFile(QUrl::fromLocalFile(path), true);
    ASSERT_TRUE(waitFor([&] { return !results.empty(); })) << log.messages().join(QLatin1Char('\n')).toStdString();
    processEvents(5);

    EXPECT_EQ(results, std::vector<bool>{false});
    const FakePhone::ReceivedFile* received = phone.lastFile();
    ASSERT_NE(received, nullptr);
    EXPECT_FALSE(received->complete);
    EXPECT_TRUE(waitFor([&] { return received->cancelled; }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("读取分片失败：shot.png: 分片读取大小不符")));
    EXPECT_TRUE(log.contains(QStringLiteral("LAN 文件发送失败，fallback 到云端：shot.png")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("剪贴板文件云上传失败：shot.png：分片读取大小不符")));
    EXPECT_EQ(roads.fake.count(kCompletePath), 0);
}

// A burst of screenshots larger than what waiting work may hold open, under a low descriptor limit, while
// the service leaves its first requests unanswered: the screenshots wait for their turn without holding
// their files open beyond the bound, nothing runs short of descriptors, and once the service answers again
// every screenshot ends, delivered or failed.
TEST(RouterRoads, AScreenshotBurstBehindAStalledServiceHoldsNoMoreFilesThanTheBound)
{
    LoweredFileLimit limit(256);
    ASSERT_TRUE(limit.ok());
    constexpr int bound = 64; // a quarter of the limit

    ClipboardCloudUploaderConfig uploaderConfig{Ms{5000}};
    uploaderConfig.silentServiceGrace = Ms{600000}; // nothing fails unsent for the stall alone
    Roads roads(uploaderConfig, Ms{4000});
    ASSERT_TRUE(roads.listening);
    // The first requests are taken and never answered, as by a stopped service, until they time out.
    for (int i = 0; i < 3; ++i) {
        roads.fake.enqueue("POST", kInitPath, FakeReply::hanging());
    }
    LanPhoneLink link;
    ClipboardSyncRouter router(roads.routerDependencies(&link, [] { return false; }));

    QTemporaryDir folder;
    test::FakeScreenshotLocation location;
    location.folder = folder.path();
    ScreenshotFileMonitor monitor({&location, nullptr, {}}, {Ms{100}});
    int reported = 0;
    monitor.onScreenshotDetected = [&](const FileHandle& file) {
        ++reported;
        router.routeFile(QUrl::fromLocalFile(file->path()), true, {}, ClipboardSyncRouter::ScreenshotSource::Folder, file);
    };
    monitor.start();
    processEvents();

    constexpr int burst = 150;
    const QByteArray png = encodedImage("PNG", {16, 12});
    for (int i = 0; i < burst; ++i) {
        makeFile(folder.path(), QStringLiteral("Screenshot_%1.png").arg(i, 3, 10, QLatin1Char('0')), png);
    }
    int mostHeld = 0;
    const auto ended = [&] {
        mostHeld = std::max(mostHeld, openFilesIn(folder.path()));
        return int(roads.results.size()) == burst;
    };
    EXPECT_FALSE(waitFor(ended, 2500)); // the stall: the first three requests hang for their time-out
    EXPECT_LE(mostHeld, bound);
    ASSERT_TRUE(waitFor(ended, 120000)) << roads.results.size() << " of " << burst << " ended\n"
                                        << roads.log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(mostHeld, bound);
    EXPECT_EQ(reported, burst);
    EXPECT_GE(std::count(roads.results.begin(), roads.results.end(), true), burst - 3);
    EXPECT_TRUE(roads.log.messages().filter(QStringLiteral("暂时无法打开")).isEmpty());
    EXPECT_TRUE(roads.log.messages().filter(QStringLiteral("Too many open files")).isEmpty());
    EXPECT_TRUE(waitFor([&] { return openFilesIn(folder.path()) == 0; }));
}

// Hundreds of files dropped at once under a descriptor limit of 256, handed to the router as a drop target
// hands them (one "didReceiveFileURL" each, in one go): no more are open at a time than the bound, none is
// taken for an unreadable file, every one is delivered, and a thread started meanwhile starts.
TEST(RouterRoads, HundredsOfFilesDroppedAtOnceUnderALowLimitAreAllDeliveredWithinTheBound)
{
    LoweredFileLimit limit(256);
    ASSERT_TRUE(limit.ok());
    constexpr int bound = 64; // a quarter of the limit
    Roads roads;
    ASSERT_TRUE(roads.listening);
    LanPhoneLink link;
    ClipboardSyncRouter router(roads.routerDependencies(&link, [] { return false; }));
    router.startListening();

    QTemporaryDir folder;
    constexpr int dropped = 300;
    const QByteArray png = encodedImage("PNG", {8, 6});
    QSet<QString> ids;
    std::vector<QVariantMap> posts;
    for (int i = 0; i < dropped; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids.insert(id);
        posts.push_back({{QString::fromLatin1(Notifications::KeyFileURL),
                          QUrl::fromLocalFile(makeFile(folder.path(), QStringLiteral("pic %1.png").arg(i), png))},
                         {QString::fromLatin1(SendResults::KeyItemID), id}});
    }
    for (const QVariantMap& post : posts) {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, post);
    }
    processEvents();
    int mostHeld = openFilesIn(folder.path());
    EXPECT_GT(mostHeld, 0);
    EXPECT_LE(mostHeld, bound);

    // Threads started on demand while the drop is under way get their event loop's wake-up.
    std::atomic<bool> threadRan{false};
    std::unique_ptr<QThread> thread(QThread::create([&] { threadRan = true; }));
    thread->start();
    EXPECT_TRUE(thread->wait(30000));
    QThreadPool pool;
    std::atomic<bool> taskRan{false};
    pool.start([&] { taskRan = true; });
    EXPECT_TRUE(pool.waitForDone(30000));

    const auto ended = [&] {
        mostHeld = std::max(mostHeld, openFilesIn(folder.path()));
        return int(roads.results.size()) == dropped;
    };
    ASSERT_TRUE(waitFor(ended, 120000)) << roads.results.size() << " of " << dropped << " ended\n"
                                        << roads.log.messages().join(QLatin1Char('\n')).right(4000).toStdString();
    EXPECT_TRUE(threadRan);
    EXPECT_TRUE(taskRan);
    EXPECT_LE(mostHeld, bound);
    EXPECT_EQ(roads.delivered, ids);
    EXPECT_EQ(roads.fake.count(kCompletePath), dropped);
    EXPECT_TRUE(roads.log.messages().filter(QStringLiteral("不是可读取的本地文件")).isEmpty());
    EXPECT_TRUE(waitFor([&] { return openFilesIn(folder.path()) == 0; }));
}

// Files that arrive while the process has no descriptor free: the shortage is no verdict on them, they wait
// by name, the reserve is let go so that a thread started meanwhile gets its wake-up, and once descriptors
// are back the reserve is taken back and every file is delivered.
TEST(RouterRoads, FilesThatMeetAShortageWaitForDescriptorsAndAThreadStartedMeanwhileStarts)
{
    DescriptorReserve& reserve = DescriptorReserve::shared();
    reserve.hold();
    ASSERT_EQ(reserve.held(), DescriptorReserve::DefaultCount);
    Roads roads;
    ASSERT_TRUE(roads.listening);
    LanPhoneLink link;
    ClipboardSyncRouterConfig config;
    config.waitingFileRetry = Ms{20};
    ClipboardSyncRouter router(roads.routerDependencies(&link, [] { return false; }), config);
    QTemporaryDir folder;
    const QByteArray png = encodedImage("PNG", {8, 6});
    std::vector<QString> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(makeFile(folder.path(), QStringLiteral("held_%1.png").arg(i), png));
    }

    std::atomic<bool> threadRan{false};
    {
        ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        for (const QString& path : paths) {
            router.routeFile(QUrl::fromLocalFile(path), false);
        }
        EXPECT_TRUE(reserve.isLetGo());
        std::unique_ptr<QThread> thread(QThread::create([&] { threadRan = true; }));
        thread->start();
        EXPECT_TRUE(thread->wait(30000));
        // The router looks again and again meanwhile; the files wait on, unopened.
        EXPECT_FALSE(waitFor([&] { return !roads.results.empty(); }, 150));
        EXPECT_EQ(openFilesIn(folder.path()), 0);
        EXPECT_TRUE(reserve.isLetGo());
    }
    EXPECT_TRUE(threadRan);
    ASSERT_TRUE(waitFor([&] { return roads.results.size() == paths.size(); }))
        << roads.log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(roads.results, std::vector<bool>(paths.size(), true));
    EXPECT_FALSE(reserve.isLetGo());
    EXPECT_EQ(reserve.held(), DescriptorReserve::DefaultCount);
    EXPECT_TRUE(roads.log.contains(QStringLiteral("文件描述符或内存不足，稍后再打开文件：held_0.png")));
    EXPECT_TRUE(roads.log.messages().filter(QStringLiteral("不是可读取的本地文件")).isEmpty());
}

// A shortage that outlasts its limit ends each waiting file with a failure line that names it.
TEST(RouterRoads, FilesWaitingThroughAShortageLongerThanItsLimitFailEachNamed)
{
    Roads roads;
    ASSERT_TRUE(roads.listening);
    LanPhoneLink link;
    ClipboardSyncRouterConfig config;
    config.waitingFileRetry = Ms{20};
    config.descriptorShortageLimit = Ms{200};
    ClipboardSyncRouter router(roads.routerDependencies(&link, [] { return false; }), config);
    QTemporaryDir folder;
    const QByteArray png = encodedImage("PNG", {8, 6});
    std::vector<QString> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(makeFile(folder.path(), QStringLiteral("short_%1.png").arg(i), png));
    }
    ExhaustedDescriptors exhausted;
    ASSERT_TRUE(exhausted.ok());
    for (const QString& path : paths) {
        router.routeFile(QUrl::fromLocalFile(path), false);
    }
    EXPECT_TRUE(roads.results.empty());
    ASSERT_TRUE(waitFor([&] { return roads.results.size() == paths.size(); }, 30000));
    exhausted.release();
    EXPECT_EQ(roads.results, std::vector<bool>(paths.size(), false));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(roads.log.contains(QStringLiteral("文件描述符或内存不足，无法打开文件：short_%1.png").arg(i)));
    }
    EXPECT_TRUE(roads.log.messages().filter(QStringLiteral("不是可读取的本地文件")).isEmpty());
}
