// The cloud road: the real multipart upload against the fake service and its object storage on
// loopback, the HEAD check, and the announcement handed to a recording gateway.
#include "account/gateway_web_socket_client.h"
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/private_temp_store.h"
#include "cloud/file_tools.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "support/exhausted_descriptors.h"
#include "support/fake_gateway_hub.h"
#include "support/fake_object_storage.h"
#include "support/fake_path_source.h"
#include "support/fake_service.h"
#include "support/file_tools_config.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

using namespace tn;
using namespace tn::test;

namespace {

const QString kInitPath = QStringLiteral("/api/storage/v1/upload/multipart/init");
const QString kCategory = QStringLiteral("剪贴板云同步");

// The network as a monitor fed by the test sees it: Wi-Fi with one address, or down.
class TestNetwork {
public:
    TestNetwork()
    {
        auto owned = std::make_unique<FakePathSource>();
        source_ = owned.get();
        monitor_ = std::make_unique<NetworkMonitor>(std::move(owned));
        monitor_->startMonitoring();
    }
    void addressIs(const QString& address) { deliver(PathInfo::Status::Satisfied, address); }
    void down() { deliver(PathInfo::Status::Unsatisfied, {}); }
    bool isUp() const { return monitor_->isReachable.get(); }

private:
    void deliver(PathInfo::Status status, const QString& address)
    {
        PathInfo path;
        path.status = status;
        path.usedKinds = {PathInfo::InterfaceKind::Wifi};
        path.supportsIPv4 = !address.isEmpty();
        if (!address.isEmpty()) {
            path.ipv4Addresses = {{QStringLiteral("wlan0"), address}};
        }
        source_->deliver(path);
        processEvents();
    }

    FakePathSource* source_ = nullptr;
    std::unique_ptr<NetworkMonitor> monitor_;
};

} // namespace

class ClipboardCloudUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = SettingsStore::installShared(SettingsStore::inMemory());
        SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-clip"));
        fake.validTokens.insert(QStringLiteral("tok-clip"));
        ASSERT_TRUE(fake.listen());

        makeUploader(ClipboardCloudUploaderConfig{Ms{5000}});
    }
    // The uploader (and its file tools) with this configuration, the service's requests (to `service`, the
    // fixture's fake by default) giving up after requestTimeout.
    void makeUploader(ClipboardCloudUploaderConfig config, Ms requestTimeout = Ms{60000}, std::function<qint64()> clock = {},
                      FakeService* service = nullptr)
    {
        uploader.reset();
        FileToolsConfig toolsConfig = fileToolsConfigFor((service ? service : &fake)->baseUrl(), requestTimeout);
        toolsConfig.partHttp.inactivityTimeout = requestTimeout;
        tools = std::make_unique<FileTools>(toolsConfig);

        ClipboardCloudUploader::Dependencies deps;
        deps.isLoggedIn = [this] { return signedIn; };
        deps.fileTools = tools.get();
        deps.announce = [this](const QList<ws_hub::ClipboardFile>& items, std::function<void(bool)> delivered, qint64) {
            announcements.append(items);
            events << QStringLiteral("announce");
            if (gatewayHolds) {
                heldAnnouncements.push_back(std::move(delivered));
                return;
            }
            MainThread::post([delivered = std::move(delivered), ok = gatewayTakes] { delivered(ok); });
        };
        deps.store = &store;
        deps.nowMs = std::move(clock);
        deps.networkUp = networkUp;
        uploader = std::make_unique<ClipboardCloudUploader>(deps, config);
    }
    void TearDown() override
    {
        SecretStore::shared().remove(Settings::AccessToken.key());
        SettingsStore::installShared(previous_);
    }

    // Runs one upload to its end; returns what `done` said (none when it never came).
    std::optional<bool> run(const std::function<void(ClipboardCloudUploader::Done)>& start)
    {
        std::optional<bool> result;
        int calls = 0;
        start([&](bool ok) {
            ++calls;
            result = ok;
            events << QStringLiteral("done");
        });
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        processEvents();
        EXPECT_EQ(calls, 1);
        return result;
    }
    QStringList storeFiles() { return QDir(store.root()).entryList(QDir::Files | QDir::Hidden); }

    FakeService fake;
    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
    std::unique_ptr<FileTools> tools;
    std::unique_ptr<ClipboardCloudUploader> uploader;
    LogCapture logs;
    bool signedIn = true;
    bool gatewayTakes = true;
    // The gateway keeps each announcement's completion until the test answers it.
    bool gatewayHolds = false;
    std::function<bool()> networkUp;
    std::vector<std::function<void(bool)>> heldAnnouncements;
    QList<ws_hub::ClipboardFile> announcements;
    QStringList events;

private:
    std::shared_ptr<SettingsStore> previous_;
};

TEST_F(ClipboardCloudUploaderTest, SignedOutUploadsNothingAndWritesNothing)
{
    signedIn = false;
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardText(QStringLiteral("secret"), done); }), false);
    const QString file = dir.filePath(QStringLiteral("a.png"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(file), done); }), false);
    EXPECT_EQ(logs.messages(kCategory),
              (QStringList{QStringLiteral("剪贴板文本云上传：未登录，跳过"), QStringLiteral("剪贴板文件云上传：未登录，跳过")}));
    EXPECT_TRUE(storeFiles().isEmpty());
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(ClipboardCloudUploaderTest, ATextIsUploadedAnnouncedAndItsFileDeleted)
{
    const QString text = QStringLiteral("云端的剪贴板 text");
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardText(text, done); }), true);

    ASSERT_EQ(fake.count(kInitPath), 1);
    const QJsonObject init = fake.requestsTo(kInitPath).first().json();
    EXPECT_EQ(init.value(QStringLiteral("scene")).toString(), QStringLiteral("pc_clipboard"));
    EXPECT_EQ(init.value(QStringLiteral("prefix")).toString(), QString());
    EXPECT_EQ(init.value(QStringLiteral("partSize")).toString(), QStringLiteral("5242880"));
    EXPECT_EQ(init.value(QStringLiteral("expireSeconds")).toString(), QStringLiteral("3600"));
    EXPECT_EQ(init.value(QStringLiteral("contentType")).toString(), QStringLiteral("text/plain"));
    const QString name = init.value(QStringLiteral("filename")).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tn_.+_[0-9a-f]{4}\\.txt$")).match(name).hasMatch()) << name.toStdString();

    ASSERT_EQ(fake.multipartUploads().size(), 1);
    const auto object = fake.storage().object(fake.multipartUploads().first().key);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->body, text.toUtf8());

    ASSERT_EQ(announcements.size(), 1);
    EXPECT_EQ(QString::fromStdString(announcements[0].name()), name);
    EXPECT_EQ(announcements[0].size_bytes(), text.toUtf8().size());
    EXPECT_EQ(announcements[0].mime_type(), "text/plain");
    EXPECT_TRUE(QString::fromStdString(announcements[0].url()).startsWith(fake.storage().baseUrl()));
    // The result comes after the announcement; the private copy of the text is gone.
    EXPECT_EQ(events, (QStringList{QStringLiteral("announce"), QStringLiteral("done")}));
    EXPECT_TRUE(storeFiles().isEmpty());

    const QStringList lines = logs.messages(kCategory);
    EXPECT_TRUE(lines.contains(QStringLiteral("剪贴板文本已写入临时 txt：") + name));
    EXPECT_TRUE(lines.contains(QStringLiteral("开始云上传剪贴板文件：%1 size=%2 mime=text/plain").arg(name).arg(text.toUtf8().size())));
    EXPECT_TRUE(waitFor([&] { return logs.containsPrefix(QStringLiteral("HEAD 对象校验通过：size=%1 ETag=").arg(text.toUtf8().size())); }));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("云端的剪贴板"))) << "the text itself is never logged";
    }
}

TEST_F(ClipboardCloudUploaderTest, AFileKeepsItsNameAndStaysInPlace)
{
    const QString file = dir.filePath(QStringLiteral("Photo 1.PNG"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'p'));
    f.close();
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(file), done); }), true);
    ASSERT_EQ(announcements.size(), 1);
    EXPECT_EQ(announcements[0].name(), "Photo 1.PNG");
    EXPECT_EQ(announcements[0].mime_type(), "image/png");
    EXPECT_EQ(announcements[0].size_bytes(), 3000);
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(ClipboardCloudUploaderTest, FailuresEndInOneFalseAndLeaveNoTextBehind)
{
    // The service refuses the upload.
    fake.enqueue("POST", kInitPath, FakeReply::text("{\"msg\":\"down\"}", 503));
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardText(QStringLiteral("t"), done); }), false);
    EXPECT_TRUE(logs.containsPrefix(QStringLiteral("剪贴板文本云上传失败（1 字符）：请求失败(status=503)")));
    EXPECT_TRUE(storeFiles().isEmpty());

    // No file to read.
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardFile(nullptr, done); }), false);
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传失败：文件为空或无法读取大小")));

    // A text that cannot be written as UTF-8.
    QString broken = QStringLiteral("x");
    broken.append(QChar(0xDC00));
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardText(broken, done); }), false);
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文本编码失败（2 字符）")));

    // Uploaded, but the gateway cannot tell the phone: not a success.
    gatewayTakes = false;
    EXPECT_EQ(run([&](auto done) { uploader->uploadClipboardText(QStringLiteral("t"), done); }), false);
    EXPECT_EQ(announcements.size(), 1);
    EXPECT_TRUE(logs.containsPrefix(QStringLiteral("剪贴板文件已上传，但未能通知手机：tn_")));
    EXPECT_TRUE(storeFiles().isEmpty());
}

TEST_F(ClipboardCloudUploaderTest, UploadsWaitTheirTurnInOrderAndEachGetsItsOwnResult)
{
    // How many uploads the service sees under way whenever one begins: begun and not yet completed.
    int begun = 0;
    int ended = 0;
    int most = 0;
    fake.onRequest = [&](const RecordedRequest& r) {
        if (r.path() == kInitPath) {
            most = std::max(most, ++begun - ended);
        } else if (r.path().startsWith(QStringLiteral("/api/storage/v1/upload/multipart/"))) {
            ++ended; // complete or abort
        }
    };
    constexpr int count = 8;
    std::vector<std::optional<bool>> results(count);
    QList<QByteArray> contents;
    for (int i = 0; i < count; ++i) {
        contents << QByteArray(1000 + i, char('a' + i));
        const QString path = makeFile(dir.path(), QStringLiteral("f%1.png").arg(i), contents.back());
        uploader->uploadClipboardFile(openedFile(path), [&results, i](bool ok) {
            EXPECT_FALSE(results[i].has_value()) << "one result per file";
            results[i] = ok;
        });
        // The last one waits in the queue while its name is given to other bytes: it goes as it was opened.
        if (i == count - 1) {
            QFile::remove(path);
            writeFile(path, "other bytes");
        }
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }));
    processEvents();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
    EXPECT_LE(most, 3);
    const QList<RecordedRequest> inits = fake.requestsTo(kInitPath);
    ASSERT_EQ(inits.size(), count);
    const auto uploads = fake.multipartUploads();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(inits[i].json().value(QStringLiteral("filename")).toString(), QStringLiteral("f%1.png").arg(i)) << "started in order";
        const auto object = fake.storage().object(uploads[i].key);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->body, contents[i]);
    }
    EXPECT_EQ(announcements.size(), count);
}

// An upload's place goes to the next one when the upload ends: waiting for the gateway holds none. Each
// result comes with its announcement's answer.
TEST_F(ClipboardCloudUploaderTest, AnUploadWaitingForTheGatewayHoldsNoPlaceAndEndsWithItsAnnouncement)
{
    makeUploader(ClipboardCloudUploaderConfig{Ms{5000}, 1});
    gatewayHolds = true;
    std::vector<std::optional<bool>> results(3);
    for (int i = 0; i < 3; ++i) {
        const QString path = makeFile(dir.path(), QStringLiteral("s%1.png").arg(i), QByteArray(100 + i, 'p'));
        uploader->uploadClipboardFile(openedFile(path), [&results, i](bool ok) {
            EXPECT_FALSE(results[i].has_value()) << "one result per file";
            results[i] = ok;
        });
    }
    // One place, and all three uploaded while the first announcement still waits; no file stays open.
    ASSERT_TRUE(waitFor([&] { return heldAnnouncements.size() == 3; }));
    processEvents();
    EXPECT_EQ(fake.count(kInitPath), 3);
    EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
    EXPECT_TRUE(waitFor([&] { return openFilesIn(dir.path()) == 0; })) << openFilesIn(dir.path());

    const bool answers[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        heldAnnouncements[i](answers[i]);
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }));
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, false, true}));
    EXPECT_EQ(logs.messages(kCategory).filter(QStringLiteral("未能通知手机")),
              QStringList{QStringLiteral("剪贴板文件已上传，但未能通知手机：s1.png")});
}

// Uploads that end while the gateway is away, announced by the real gateway client: they go once it is
// back, in the order they were handed in; when it stays away past the wait limit each fails by its name.
TEST_F(ClipboardCloudUploaderTest, UploadsThatEndWhileTheGatewayIsAwayAreAnnouncedWhenItIsBack)
{
    struct Row {
        const char* name;
        bool back;
    };
    const Row rows[] = {{"the gateway comes back", true}, {"it stays away past the limit", false}};
    const Ms limit{400};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeGatewayHub& hub = fake.gateway();
        hub.clear();
        hub.refuseStatus = 503;
        logs.clear();
        GatewayClientConfig c;
        c.baseUrl = QUrl(fake.baseUrl());
        c.appVersion = QStringLiteral("1.2.3");
        c.deviceLabel = [] { return QStringLiteral("pc"); };
        c.backoffUnit = Ms{5};
        c.jitter = [] { return 1.0; };
        c.announcementWaitLimit = row.back ? Ms{60000} : limit;
        GatewayWebSocketClient gateway(c);
        gateway.connect();

        std::vector<std::optional<bool>> results(3);
        QStringList names;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ClipboardCloudUploader> withGateway = [&] {
            ClipboardCloudUploader::Dependencies d;
            d.isLoggedIn = [] { return true; };
            d.fileTools = tools.get();
            d.announce = [&gateway](const QList<ws_hub::ClipboardFile>& items, std::function<void(bool)> delivered,
                                    qint64 handedInMs) {
                gateway.sendClipboardFiles(items, std::move(delivered), handedInMs);
            };
            d.store = &store;
            // One at a time: the uploads end in the order they were handed in.
            return std::make_unique<ClipboardCloudUploader>(d, ClipboardCloudUploaderConfig{Ms{5000}, 1});
        }();
        for (int i = 0; i < 3; ++i) {
            names << QStringLiteral("Screenshot %1.png").arg(i);
            const QString path = makeFile(dir.path(), names.back(), QByteArray(200 + i, 's'));
            withGateway->uploadClipboardFile(openedFile(path), [&results, i](bool ok) { results[i] = ok; });
        }
        if (row.back) {
            ASSERT_TRUE(waitFor([&] { return gateway.pendingAnnouncements() == 3; }));
            EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
            hub.refuseStatus = 0;
        }
        ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }));
        processEvents();
        QStringList announced;
        for (const auto& m : hub.messages()) {
            for (const auto& item : m.clipboard_data().files().items()) {
                announced << QString::fromStdString(item.name());
            }
        }
        QStringList notTold;
        QStringList gatewayFailures;
        for (const QString& name : names) {
            notTold << QStringLiteral("剪贴板文件已上传，但未能通知手机：") + name;
            gatewayFailures << QStringLiteral("网关 WS 未连接，无法发送剪贴板文件元数据：") + name;
        }
        const QStringList uploaderLines = logs.messages(kCategory).filter(QStringLiteral("未能通知手机"));
        const QStringList gatewayLines = logs.messages(QStringLiteral("网关WS")).filter(QStringLiteral("无法发送"));
        if (row.back) {
            EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, true, true}));
            EXPECT_EQ(announced, names);
            EXPECT_TRUE(uploaderLines.isEmpty());
        } else {
            EXPECT_EQ(results, (std::vector<std::optional<bool>>{false, false, false}));
            EXPECT_GE(clock.elapsed(), limit.count());
            EXPECT_TRUE(announced.isEmpty());
            EXPECT_EQ(uploaderLines, notTold);
            EXPECT_EQ(gatewayLines, gatewayFailures);
        }
        withGateway.reset();
        gateway.disconnect(false);
        hub.refuseStatus = 0;
    }
}

// A service that takes every request and never answers: 9 screenshots, then a text, then a file shortly
// before the first uploads time out. The waiting screenshots and the text end with those time-outs
// (they would only time out in turn); the file handed in just before still gets its own try.
TEST_F(ClipboardCloudUploaderTest, WhileTheServiceIsSilentWaitingUploadsEndWithTheFirstTimeOuts)
{
    fake.route("POST", kInitPath, [](const RecordedRequest&, const QStringList&) { return FakeReply::hanging(); });
    qint64 clock = 0; // what the uploader sees of the time an upload waited
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.silentServiceGrace = Ms{1000};
    makeUploader(config, Ms{1500}, [&clock] { return clock; });

    QStringList order; // which results came, in the order they came
    std::map<QString, bool> results;
    const auto record = [&](const QString& name) {
        return [&, name](bool ok) {
            EXPECT_FALSE(results.count(name)) << "one result each";
            results[name] = ok;
            order << name;
        };
    };
    for (int i = 0; i < 9; ++i) {
        const QString path = makeFile(dir.path(), QStringLiteral("Screenshot_%1.png").arg(i), QByteArray(100, 'p'));
        uploader->uploadClipboardFile(openedFile(path), record(QStringLiteral("shot%1").arg(i)));
    }
    processEvents();
    clock = 200;
    uploader->uploadClipboardText(QStringLiteral("copied after the screenshots"), record(QStringLiteral("text")));
    processEvents();
    clock = 19500;
    const QString late = makeFile(dir.path(), QStringLiteral("late.png"), QByteArray(100, 'l'));
    uploader->uploadClipboardFile(openedFile(late), record(QStringLiteral("late")));
    processEvents();
    clock = 20000;

    ASSERT_TRUE(waitFor([&] { return results.size() == 11; })) << order.join(' ').toStdString();
    for (const auto& [name, ok] : results) {
        EXPECT_FALSE(ok) << name.toStdString();
    }
    // Only the first three (each tried a second time) and the late file went to the silent service; the text
    // never waited for a time-out of its own, and the late file, once the silence was known, got no second try.
    QStringList sent;
    for (const RecordedRequest& r : fake.requestsTo(kInitPath)) {
        sent << r.json().value(QStringLiteral("filename")).toString();
    }
    EXPECT_EQ(sent, (QStringList{"Screenshot_0.png", "Screenshot_1.png", "Screenshot_2.png", "Screenshot_0.png",
                                 "Screenshot_1.png", "Screenshot_2.png", "late.png"}));
    EXPECT_LT(order.indexOf(QStringLiteral("text")), order.indexOf(QStringLiteral("late")));
    EXPECT_EQ(order.last(), QStringLiteral("late"));
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文本云上传失败（28 字符）：请求超时")));
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传失败：Screenshot_%1.png：请求超时").arg(i))) << i;
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传失败：late.png：请求超时")));
    EXPECT_TRUE(logs.contains(QStringLiteral("云服务无应答，7 个排队中的上传不再等待")));
    EXPECT_TRUE(storeFiles().isEmpty());
}

// A service that answers every request, each after a while: the last uploads of the burst wait longer
// than a request's time-out, and every one of them still goes.
TEST_F(ClipboardCloudUploaderTest, AServiceThatAnswersSlowlyButSteadilyGetsEveryUploadOfABurst)
{
    fake.answerDelayMs = 300;
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.silentServiceGrace = Ms{0};
    makeUploader(config, Ms{1500});

    constexpr int count = 10;
    std::vector<std::optional<bool>> results(count);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < count; ++i) {
        const auto done = [&results, i](bool ok) { results[i] = ok; };
        if (i == count - 1) {
            uploader->uploadClipboardText(QStringLiteral("text after the burst"), done);
        } else {
            const QString path = makeFile(dir.path(), QStringLiteral("Screenshot_%1.png").arg(i), QByteArray(100 + i, 's'));
            uploader->uploadClipboardFile(openedFile(path), done);
        }
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }, 30000));
    EXPECT_GT(elapsed.elapsed(), 1500) << "the queue took longer than one time-out";
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
    EXPECT_EQ(fake.count(kInitPath), count);
    EXPECT_EQ(announcements.size(), count);
}

// The service went silent (an upload's two tries went unanswered). While nothing has answered since, an
// upload whose request hangs costs one time-out, not two; once an answer has come, a request that hangs is
// tried again and its upload arrives.
TEST_F(ClipboardCloudUploaderTest, AKnownSilenceCostsOneTimeOutUntilTheServiceAnswersAgain)
{
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.maxUploadsInFlight = 1;
    makeUploader(config, Ms{1500});
    // What the upload ended with, and how many inits it sent.
    const auto upload = [&](const QString& name, int hangingInits) {
        for (int i = 0; i < hangingInits; ++i) {
            fake.enqueue("POST", kInitPath, FakeReply::hanging());
        }
        const int before = fake.count(kInitPath);
        const std::optional<bool> result =
            run([&](auto done) { uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), name, "s")), done); });
        return std::make_pair(result, fake.count(kInitPath) - before);
    };
    using Outcome = std::pair<std::optional<bool>, int>;
    EXPECT_EQ(upload(QStringLiteral("silent.png"), 2), Outcome(false, 2));
    EXPECT_EQ(upload(QStringLiteral("known silent.png"), 1), Outcome(false, 1));
    EXPECT_EQ(upload(QStringLiteral("answered.png"), 0), Outcome(true, 1));
    EXPECT_EQ(upload(QStringLiteral("hung after the answer.png"), 1), Outcome(true, 2));
    EXPECT_TRUE(logs.contains(QStringLiteral("云上传请求无应答，重新上传：hung after the answer.png")));
}

// Eight screenshots at once against kinds of service, requests giving up after 2 s, held uploads after
// 1 s: three go, five wait longer than the grace behind them.
//  - one or three requests read and never answered (dead connections), everything else answered at
//    once: each hung upload starts over and every copy is delivered;
//  - silent: nothing is ever answered: the three time out and start over, the waiting ones are held;
//    when the grace passes in silence they end together, and the second tries a time-out later, so every
//    one ends within two time-outs and the grace;
//  - slow: every answer takes 500 ms: all delivered.
TEST_F(ClipboardCloudUploaderTest, AHungRequestCostsNoCopyWhileASilentServiceStillEndsEveryUploadInTime)
{
    enum class Service { Answering, Silent, Slow };
    struct Case {
        const char* name;
        Service service;
        std::function<void(FakeService&)> hang; // which requests are never answered
        int delivered;                          // of the eight
        int inits;                              // init requests the service saw
        QString warning;
    };
    const auto hangInits = [](int n) {
        return [n](FakeService& s) {
            for (int i = 0; i < n; ++i) {
                s.enqueue("POST", kInitPath, FakeReply::hanging());
            }
        };
    };
    const std::vector<Case> cases{
        {"one init hung", Service::Answering, hangInits(1), 8, 9, QString()},
        {"three inits hung", Service::Answering, hangInits(3), 8, 11, QString()},
        {"a part hung", Service::Answering, [](FakeService& s) { s.storage().hangNextPuts = 1; }, 8, 9, QString()},
        {"three parts hung", Service::Answering, [](FakeService& s) { s.storage().hangNextPuts = 3; }, 8, 11, QString()},
        {"a complete hung", Service::Answering,
         [](FakeService& s) { s.enqueue("POST", QStringLiteral("/api/storage/v1/upload/multipart/complete"), FakeReply::hanging()); },
         8, 9, QString()},
        {"silent", Service::Silent, {}, 0, 6, QStringLiteral("云服务无应答，5 个排队中的上传不再等待")},
        {"slow", Service::Slow, {}, 8, 8, QString()},
    };
    constexpr int count = 8;
    constexpr int timeoutMs = 2000;
    constexpr int graceMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.validTokens.insert(QStringLiteral("tok-clip"));
        ASSERT_TRUE(service.listen());
        if (c.hang) {
            c.hang(service);
        }
        if (c.service == Service::Silent) {
            service.route("POST", kInitPath, [](const RecordedRequest&, const QStringList&) { return FakeReply::hanging(); });
        } else if (c.service == Service::Slow) {
            service.answerDelayMs = 500;
        }
        ClipboardCloudUploaderConfig config{Ms{5000}};
        config.silentServiceGrace = Ms{graceMs};
        makeUploader(config, Ms{timeoutMs}, {}, &service);
        logs.clear();

        std::vector<std::optional<bool>> results(count);
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < count; ++i) {
            const QString path = makeFile(dir.path(), QStringLiteral("shot_%1.png").arg(i), QByteArray(100 + i, 's'));
            uploader->uploadClipboardFile(openedFile(path), [&results, i](bool ok) { results[i] = ok; });
        }
        ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }, 60000));
        const qint64 tookMs = elapsed.elapsed();
        processEvents();

        EXPECT_EQ(std::count(results.begin(), results.end(), std::optional<bool>(true)), c.delivered);
        EXPECT_EQ(announcements.size(), c.delivered);
        announcements.clear();
        uploader.reset(); // before the case's service goes
        tools.reset();
        EXPECT_EQ(service.count(kInitPath), c.inits);
        const QStringList lines = logs.messages(kCategory);
        const QStringList warnings = lines.filter(QStringLiteral("不再等待"));
        EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        for (int i = 0; i < count; ++i) {
            if (results[i] == std::optional<bool>(false)) {
                EXPECT_TRUE(lines.contains(QStringLiteral("剪贴板文件云上传失败：shot_%1.png：请求超时").arg(i))) << i;
            }
        }
        if (c.service == Service::Silent) {
            // Two time-outs and the grace, with room for a slow machine.
            EXPECT_LT(tookMs, 2 * timeoutMs + graceMs + 5000);
        }
        EXPECT_TRUE(storeFiles().isEmpty());
    }
}

// A service that keeps its connections alive: after a network change that took this computer's address
// away, the connections from before it are dead (the fake stops answering on them). No upload's request
// goes out on one, so none waits for a time-out, and every copy is delivered.
TEST_F(ClipboardCloudUploaderTest, AfterANetworkChangeUploadsGoOutOnNewConnections)
{
    TestNetwork network;
    const auto addressChangesTo = [&](const QString& address) { network.addressIs(address); };
    addressChangesTo(QStringLiteral("10.71.0.2"));
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.silentServiceGrace = Ms{1000};
    makeUploader(config, Ms{10000});
    ASSERT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("before.png"), "b")), done); }), true);

    fake.stopAnsweringOpenConnections();
    addressChangesTo(QStringLiteral("10.71.0.3"));
    constexpr int count = 5;
    std::vector<std::optional<bool>> results(count);
    for (int i = 0; i < count; ++i) {
        const QString path = makeFile(dir.path(), QStringLiteral("after_%1.png").arg(i), QByteArray(100 + i, 'a'));
        uploader->uploadClipboardFile(openedFile(path), [&results, i](bool ok) { results[i] = ok; });
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }, 30000));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
    EXPECT_EQ(fake.lostRequests(), 0);
    EXPECT_FALSE(logs.containsPrefix(QStringLiteral("云上传请求无应答，重新上传：")));
}

// Every change takes away the address the upload's requests may go out from: it starts over at once each
// time, a few times, then fails naming its item, with the change's error and not a time-out's.
TEST_F(ClipboardCloudUploaderTest, AnUploadWhoseAddressKeepsGoingAwayFailsNamedAfterAFewRestarts)
{
    TestNetwork network;
    const auto addressChangesTo = [&](const QString& address) { network.addressIs(address); };
    addressChangesTo(QStringLiteral("10.71.0.1"));
    ClipboardCloudUploaderConfig config{Ms{5000}};
    makeUploader(config, Ms{60000});
    const int tries = config.addressLossRestarts + 1;
    for (int i = 0; i < tries; ++i) {
        fake.enqueue("POST", kInitPath, FakeReply::hanging());
    }
    std::optional<bool> result;
    uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("moving.png"), "m")),
                                  [&](bool ok) { result = ok; });
    for (int i = 1; i <= tries; ++i) {
        ASSERT_TRUE(waitFor([&] { return fake.count(kInitPath) == i; }, 20000)) << i;
        addressChangesTo(QStringLiteral("10.71.0.%1").arg(i + 1));
    }
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_EQ(fake.count(kInitPath), tries);
    EXPECT_EQ(logs.messages(kCategory).count(QStringLiteral("网络变化，重新上传：moving.png")), config.addressLossRestarts);
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传失败：moving.png：网络变化，本地地址 10.71.0.%1 已不可用").arg(tries)));
    EXPECT_FALSE(logs.containsPrefix(QStringLiteral("云上传请求无应答")));
}

// The network goes down (a Wi-Fi drop) and nothing goes out into it:
//  - it took the address of an upload under way: the upload starts over once the network is back;
//  - an upload is handed in while it is down, and it never comes back: the upload fails naming its item
//    once it has waited the bound, not before.
TEST_F(ClipboardCloudUploaderTest, UploadsWaitForANetworkThatIsDownAndFailNamedWhenItNeverComesBack)
{
    struct Row {
        const char* name;
        bool underWay; // else handed in while the network is down
        bool back;
    };
    const Row rows[] = {{"under way, back", true, true}, {"handed in while down, never back", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestNetwork network;
        network.addressIs(QStringLiteral("10.71.0.1"));
        networkUp = [&] { return network.isUp(); };
        qint64 clock = 0;
        ClipboardCloudUploaderConfig config{Ms{5000}};
        config.networkReturnPoll = Ms{20};
        makeUploader(config, Ms{60000}, [&clock] { return clock; });
        fake.clearRequests();
        logs.clear();
        const QString name = QStringLiteral("dropped.png");
        std::optional<bool> result;
        const auto hand = [&] {
            uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), name, "d")), [&](bool ok) { result = ok; });
        };
        if (row.underWay) {
            fake.enqueue("POST", kInitPath, FakeReply::hanging());
            hand();
            ASSERT_TRUE(waitFor([&] { return fake.count(kInitPath) == 1; }, 20000));
            network.down();
            ASSERT_TRUE(waitFor([&] { return logs.contains(QStringLiteral("网络变化，重新上传：") + name); }, 20000));
        } else {
            network.down();
            hand();
        }
        // Many looks at the network while it is down: nothing goes out, nothing ends.
        QElapsedTimer down;
        down.start();
        while (down.elapsed() < 500) {
            processEvents();
        }
        const int sent = row.underWay ? 1 : 0;
        EXPECT_EQ(fake.count(kInitPath), sent);
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(logs.contains(QStringLiteral("网络不可用，等待网络恢复后上传：") + name));

        if (row.back) {
            network.addressIs(QStringLiteral("10.71.0.2"));
        } else {
            clock = config.networkReturnWait.count();
        }
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 20000));
        EXPECT_EQ(result, std::optional<bool>(row.back));
        EXPECT_EQ(fake.count(kInitPath), row.back ? sent + 1 : sent);
        if (!row.back) {
            EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传失败：dropped.png：网络不可用")));
        }
        uploader.reset();
        tools.reset();
    }
}

// The HEAD check of each upload hangs: it holds no upload's place, delays no announcement, and the
// uploads behind it go on.
TEST_F(ClipboardCloudUploaderTest, AHangingHeadCheckHoldsNoUploadBack)
{
    fake.storage().hangHeads = true;
    ClipboardCloudUploaderConfig config{Ms{60000}};
    config.maxUploadsInFlight = 1;
    makeUploader(config);
    constexpr int count = 3;
    std::vector<std::optional<bool>> results(count);
    for (int i = 0; i < count; ++i) {
        const QString path = makeFile(dir.path(), QStringLiteral("shot_%1.png").arg(i), QByteArray(100 + i, 'h'));
        uploader->uploadClipboardFile(openedFile(path), [&results, i](bool ok) { results[i] = ok; });
    }
    // Well within the HEAD check's own time-out.
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }, 20000));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
    EXPECT_EQ(announcements.size(), count);
    const auto heads = [&] {
        const QList<QByteArray> lines = fake.storage().requestLines();
        return std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("HEAD "); });
    };
    EXPECT_TRUE(waitFor([&] { return heads() == count; }));
}

// A service that stops answering while uploads wait, one at a time: the first upload's two tries go
// unanswered, so the two waiting behind it (older than the grace by then) are held and the older one
// is tried.
//  - its answer comes after the grace: it is cancelled with the others, fails once and is never
//    uploaded after its failure;
//  - it gets no answer within its own time-out (the grace being longer): it fails once, with the held one;
//  - it is answered: the held one goes before an upload handed in meanwhile.
TEST_F(ClipboardCloudUploaderTest, AnUploadTriedDuringTheSilenceEndsOnceAndHeldUploadsKeepTheirPlace)
{
    enum class Probe { AnsweredAfterTheGrace, NeverAnswered, Answered };
    struct Case {
        const char* name;
        Probe probe;
        int timeoutMs;
        int graceMs;
        std::map<QString, bool> results;
        QStringList inits; // file names, in the order the service saw them
        QString warning;
    };
    const std::vector<Case> cases{
        {"answered after the grace", Probe::AnsweredAfterTheGrace, 1000, 400,
         {{"a", false}, {"b", false}, {"c", false}}, {"a.png", "a.png", "b.png"},
         QStringLiteral("云服务无应答，2 个排队中的上传不再等待")},
        {"never answered", Probe::NeverAnswered, 800, 5000,
         {{"a", false}, {"b", false}, {"c", false}}, {"a.png", "a.png", "b.png"},
         QStringLiteral("云服务无应答，1 个排队中的上传不再等待")},
        {"answered", Probe::Answered, 2000, 5000,
         {{"a", false}, {"b", true}, {"c", true}, {"d", true}}, {"a.png", "a.png", "b.png", "c.png", "d.png"}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.validTokens.insert(QStringLiteral("tok-clip"));
        ASSERT_TRUE(service.listen());
        qint64 clock = 0;
        ClipboardCloudUploaderConfig config{Ms{5000}};
        config.maxUploadsInFlight = 1;
        config.silentServiceGrace = Ms{c.graceMs};
        makeUploader(config, Ms{c.timeoutMs}, [&clock] { return clock; }, &service);
        logs.clear();

        std::map<QString, int> calls;
        std::map<QString, bool> results;
        const auto hand = [&](const QString& name) {
            const QString path = makeFile(dir.path(), name + QStringLiteral(".png"), QByteArray(100, name[0].toLatin1()));
            uploader->uploadClipboardFile(openedFile(path), [&, name](bool ok) {
                ++calls[name];
                results[name] = ok;
            });
        };
        service.enqueue("POST", kInitPath, FakeReply::hanging()); // the first try of a
        service.enqueue("POST", kInitPath, FakeReply::hanging()); // and its second
        int inits = 0;
        service.onRequest = [&](const RecordedRequest& r) {
            if (r.path() != kInitPath) {
                return;
            }
            ++inits;
            if (inits == 2) {
                clock = 10000; // b and c have waited longer than the grace when a's second try ends
            } else if (inits == 3) {
                if (c.probe == Probe::NeverAnswered) {
                    service.enqueue("POST", kInitPath, FakeReply::hanging());
                } else if (c.probe == Probe::AnsweredAfterTheGrace) {
                    service.answerDelayMs = c.graceMs + 500;
                } else {
                    service.answerDelayMs = 300;
                    hand(QStringLiteral("d")); // younger than the held c
                }
            } else {
                service.answerDelayMs = 0;
            }
        };
        hand(QStringLiteral("a"));
        hand(QStringLiteral("b"));
        hand(QStringLiteral("c"));
        ASSERT_TRUE(waitFor([&] { return results.size() == c.results.size(); }, 30000));
        if (c.probe == Probe::AnsweredAfterTheGrace) {
            // Long enough for the late answer to the one tried, and for what would follow it.
            waitFor([&] { return !service.storage().puts().isEmpty(); }, 2000);
        }
        processEvents();

        EXPECT_EQ(results, c.results);
        for (const auto& [name, n] : calls) {
            EXPECT_EQ(n, 1) << "one result each: " << name.toStdString();
        }
        QStringList inited;
        for (const RecordedRequest& r : service.requestsTo(kInitPath)) {
            inited << r.json().value(QStringLiteral("filename")).toString();
        }
        EXPECT_EQ(inited, c.inits);
        if (c.probe != Probe::Answered) {
            EXPECT_TRUE(service.storage().puts().isEmpty()) << "nothing uploaded after its failure";
            EXPECT_EQ(logs.messages(kCategory).filter(QStringLiteral("云上传失败：b.png")).size(), 1);
        }
        EXPECT_EQ(logs.messages(kCategory).filter(QStringLiteral("不再等待")),
                  c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        uploader.reset();
        tools.reset();
    }
}

// A process out of descriptors: files whose connections cannot be made wait and go again once descriptors
// are back, in the order they were handed in, with nothing but the pause to start them again.
TEST_F(ClipboardCloudUploaderTest, UploadsThatRunOutOfDescriptorsAreTriedAgainInTheOrderTheyWereHandedIn)
{
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.descriptorRetryPause = Ms{200};
    makeUploader(config);
    // The network thread and its wake-up pipes exist before the shortage, as in a running application.
    ASSERT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("first.png"), "f")), done); }), true);

    std::vector<FileHandle> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(openedFile(makeFile(dir.path(), QStringLiteral("held_%1.png").arg(i), QByteArray(200 + i, 'h'))));
    }
    std::vector<std::optional<bool>> results(files.size());
    {
        ExhaustedDescriptors exhausted;
        if (!exhausted.ok()) {
            GTEST_SKIP() << "cannot lower the descriptor limit";
        }
        for (size_t i = 0; i < files.size(); ++i) {
            uploader->uploadClipboardFile(files[i], [&results, i](bool ok) { results[i] = ok; });
        }
        const auto retried = [&](const QString& item) {
            return logs.contains(QStringLiteral("文件描述符或内存不足，稍后重试云上传：") + item);
        };
        EXPECT_TRUE(waitFor([&] { return retried(QStringLiteral("held_0.png")) && retried(QStringLiteral("held_2.png")); }, 20000))
            << logs.messages(kCategory).join('\n').toStdString();
        processEvents(); // a few more tries in the shortage
        EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
    }
    files.clear();
    ASSERT_TRUE(waitFor([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); }, 30000))
        << logs.messages(kCategory).join('\n').toStdString();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
    // The order of each file's last init (an init may have gone out in the shortage, before its part failed).
    QStringList inits;
    for (const RecordedRequest& r : fake.requestsTo(kInitPath)) {
        const QString name = r.json().value(QStringLiteral("filename")).toString();
        inits.removeAll(name);
        inits << name;
    }
    EXPECT_EQ(inits, (QStringList{"first.png", "held_0.png", "held_1.png", "held_2.png", "held_3.png", "held_4.png"}));
    EXPECT_EQ(announcements.size(), 6);
}

// A text whose file cannot be written for want of descriptors is written again once they are back.
TEST_F(ClipboardCloudUploaderTest, ATextThatCouldNotBeWrittenForWantOfDescriptorsIsWrittenAgain)
{
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.descriptorRetryPause = Ms{100};
    makeUploader(config);
    ASSERT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("first.png"), "f")), done); }), true);
    std::optional<bool> result;
    {
        ExhaustedDescriptors exhausted;
        if (!exhausted.ok()) {
            GTEST_SKIP() << "cannot lower the descriptor limit";
        }
        uploader->uploadClipboardText(QStringLiteral("written later"), [&](bool ok) { result = ok; });
        EXPECT_TRUE(waitFor([&] { return logs.contains(QStringLiteral("文件描述符或内存不足，稍后重试云上传：剪贴板文本（13 字符）")); }, 20000));
        processEvents();
        EXPECT_FALSE(result.has_value());
    }
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(announcements.size(), 2);
    EXPECT_TRUE(storeFiles().isEmpty());
}

// Descriptors that do not come back: a text that cannot be written and a file that cannot be sent still
// end once the shortage has lasted the retry limit, and each failure names its item.
TEST_F(ClipboardCloudUploaderTest, AShortageOfDescriptorsThatLastsEndsTheUploadNamingIt)
{
    struct Case {
        const char* name;
        bool text;
        QString retryLine;
        QString failure; // prefix
    };
    const std::vector<Case> cases{
        {"text", true, QStringLiteral("文件描述符或内存不足，稍后重试云上传：剪贴板文本（13 字符）"),
         QStringLiteral("剪贴板文本云上传失败（13 字符）：")},
        {"file", false, QStringLiteral("文件描述符或内存不足，稍后重试云上传：lasting.png"),
         QStringLiteral("剪贴板文件云上传失败：lasting.png：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 clock = 0;
        ClipboardCloudUploaderConfig config{Ms{5000}};
        config.descriptorRetryPause = Ms{50};
        config.descriptorRetryLimit = Ms{10000};
        makeUploader(config, Ms{60000}, [&clock] { return clock; });
        // The network thread exists before the shortage, as in a running application.
        ASSERT_EQ(run([&](auto done) { uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("first.png"), "f")), done); }), true);
        FileHandle file = openedFile(makeFile(dir.path(), QStringLiteral("lasting.png"), "l"));
        logs.clear();
        std::optional<bool> result;
        {
            ExhaustedDescriptors exhausted;
            if (!exhausted.ok()) {
                GTEST_SKIP() << "cannot lower the descriptor limit";
            }
            if (c.text) {
                uploader->uploadClipboardText(QStringLiteral("never written"), [&](bool ok) { result = ok; });
            } else {
                uploader->uploadClipboardFile(file, [&](bool ok) { result = ok; });
            }
            EXPECT_TRUE(waitFor([&] { return logs.contains(c.retryLine); }, 20000));
            processEvents();
            EXPECT_FALSE(result.has_value());
            clock = 10000;
            EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 20000));
        }
        file.reset();
        EXPECT_EQ(result, std::optional<bool>(false));
        EXPECT_TRUE(logs.containsPrefix(c.failure)) << logs.messages(kCategory).join('\n').toStdString();
        EXPECT_TRUE(storeFiles().isEmpty());
        uploader.reset();
        tools.reset();
    }
}

// A sign-out while uploads wait: the next one's turn comes, and it is not started.
TEST_F(ClipboardCloudUploaderTest, AnUploadWhoseTurnComesAfterASignOutIsNotStarted)
{
    ClipboardCloudUploaderConfig config{Ms{5000}};
    config.maxUploadsInFlight = 1;
    makeUploader(config);
    fake.answerDelayMs = 300; // the first is still under way when the user signs out
    std::optional<bool> first;
    std::optional<bool> second;
    uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("a.png"), "a")), [&](bool ok) { first = ok; });
    uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), QStringLiteral("b.png"), "b")), [&](bool ok) { second = ok; });
    ASSERT_TRUE(waitFor([&] { return fake.count(kInitPath) == 1; }));
    signedIn = false;
    ASSERT_TRUE(waitFor([&] { return first && second; }));
    EXPECT_EQ(first, std::optional<bool>(true)); // already under way: it ends as it would have
    EXPECT_EQ(second, std::optional<bool>(false));
    EXPECT_EQ(fake.count(kInitPath), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("剪贴板文件云上传：未登录，跳过")));
}

TEST_F(ClipboardCloudUploaderTest, TheHeadCheckOnlyLogs)
{
    fake.route("HEAD", QStringLiteral("/obj/forbidden"), [](const RecordedRequest&, const QStringList&) {
        return FakeReply::empty(403);
    });
    fake.route("HEAD", QStringLiteral("/obj/broken"), [](const RecordedRequest&, const QStringList&) {
        return FakeReply::empty(500);
    });
    fake.route("HEAD", QStringLiteral("/obj/other-size"), [](const RecordedRequest&, const QStringList&) {
        return FakeReply::empty(200).withHeader("ETag", "\"e1\"");
    });
    const std::vector<std::pair<QString, QString>> cases{
        {fake.baseUrl() + QStringLiteral("/obj/forbidden?Signature=s3cr3t"), QStringLiteral("HEAD 对象返回 403（桶可能非公开读），跳过校验")},
        {fake.baseUrl() + QStringLiteral("/obj/broken"), QStringLiteral("HEAD 对象返回异常：status=500")},
        {fake.baseUrl() + QStringLiteral("/obj/other-size"), QStringLiteral("HEAD 对象可访问：status=200 Content-Length=0 ETag=e1")},
        {QStringLiteral("http://127.0.0.1:9/x"), QStringLiteral("HEAD 对象失败：")},
        {QStringLiteral("not a url?Signature=s3cr3t"), QStringLiteral("无法构造对象 URL：")},
    };
    for (const auto& [url, line] : cases) {
        logs.clear();
        bool finished = false;
        uploader->verifyUploadedObject(url, 7, [&] { finished = true; });
        ASSERT_TRUE(waitFor([&] { return finished; }));
        const QStringList lines = logs.messages(kCategory);
        ASSERT_EQ(lines.size(), 1) << url.toStdString();
        EXPECT_TRUE(lines[0].startsWith(line)) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QStringLiteral("s3cr3t")));
    }
}
