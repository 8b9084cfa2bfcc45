// The cloud road in a network namespace of the test's own, watching the real netlink path source. The
// fake service and its object storage listen on loopback, and the local route to 127.0.0.1 takes a veth
// address as its source, so the upload's connections go out from an address the test can take away.
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/private_temp_store.h"
#include "cloud/file_tools.h"
#include "core/main_thread.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "platform/linux/netlink_path_source_linux.h"
#include "support/fake_object_storage.h"
#include "support/fake_service.h"
#include "support/file_tools_config.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/loopback_source_namespace.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <map>

using namespace tn;
using namespace tn::test;

namespace {

const QString kInitPath = QStringLiteral("/api/storage/v1/upload/multipart/init");

// veth up0 (the address given, running) with its peer up1, and the source of loopback connections set to it.
QStringList network(const QString& source = QStringLiteral("10.73.0.2"))
{
    return loopbackSourcedVeth(QStringLiteral("up0"), QStringLiteral("up1"), source);
}

// No route to 127.0.0.1: a connection to the fakes fails at once with "Network unreachable".
const QStringList noRoutes{QStringLiteral("route del local 127.0.0.1 table local"),
                           QStringLiteral("route del local 127.0.0.0/8 table local")};

// The routes to loopback back, connections going out from `source`.
QStringList routesBack(const QString& source = QStringLiteral("10.73.0.2"))
{
    return {QStringLiteral("route replace local 127.0.0.0/8 dev lo table local proto kernel scope host"),
            QStringLiteral("route replace local 127.0.0.1 dev lo table local proto kernel scope host src %1").arg(source)};
}

} // namespace

class ClipboardUploadNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ownNetworkNamespaceError != 0) {
            GTEST_SKIP() << "no network namespace of its own could be made (" << std::strerror(ownNetworkNamespaceError)
                         << "): these tests need root or CAP_SYS_ADMIN";
        }
        ASSERT_TRUE(ip({QStringLiteral("link set lo up"), QStringLiteral("link add up0 type veth peer name up1")}));
        previous_ = SettingsStore::installShared(SettingsStore::inMemory());
        ready_ = true;
        SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-clip-net"));
        fake.validTokens.insert(QStringLiteral("tok-clip-net"));
        ASSERT_TRUE(fake.listen());
        monitor_ = std::make_unique<NetworkMonitor>(std::make_unique<NetlinkPathSource>());
        monitor_->startMonitoring();
    }
    void TearDown() override
    {
        uploader.reset();
        tools.reset();
        monitor_.reset();
        if (ownNetworkNamespaceError == 0) {
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("up0")});
            ip({routesBack().first()}); // a test that ended while the routes were away
        }
        if (ready_) {
            SecretStore::shared().remove(Settings::AccessToken.key());
            SettingsStore::installShared(previous_);
        }
    }

    void makeUploader(Ms requestTimeout, ClipboardCloudUploaderConfig config = ClipboardCloudUploaderConfig{Ms{5000}},
                      std::function<qint64()> clock = {})
    {
        uploader.reset();
        FileToolsConfig toolsConfig = fileToolsConfigFor(fake.baseUrl(), requestTimeout);
        toolsConfig.partHttp.inactivityTimeout = requestTimeout;
        tools = std::make_unique<FileTools>(toolsConfig);
        ClipboardCloudUploader::Dependencies deps;
        deps.isLoggedIn = [] { return true; };
        deps.fileTools = tools.get();
        deps.announce = [](const QList<ws_hub::ClipboardFile>&, std::function<void(bool)> delivered, qint64) {
            MainThread::post([delivered = std::move(delivered)] { delivered(true); });
        };
        deps.store = &store;
        deps.nowMs = std::move(clock);
        deps.networkUp = [this] { return monitor_->isReachable.get(); };
        uploader = std::make_unique<ClipboardCloudUploader>(deps, config);
    }

    bool snapshotHolds(const QString& address, bool held) { return test::snapshotHolds(*monitor_, address, held); }

    FakeService fake;
    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
    std::unique_ptr<FileTools> tools;
    std::unique_ptr<ClipboardCloudUploader> uploader;
    std::unique_ptr<NetworkMonitor> monitor_;
    LogCapture logs;

private:
    std::shared_ptr<SettingsStore> previous_;
    bool ready_ = false;
};

// A request hangs on a connection whose local address a network change then takes away (a part PUT on
// the upload's own client, the init on the service client): the upload starts over at once on new
// connections and arrives, long before the 60 s time-out, without using its one try for a hung request
// nor waiting for the abort of the upload it gave up.
// A change that only adds an address leaves the hung request to its time-out.
TEST_F(ClipboardUploadNetworkTest, AnUploadWhoseConnectionsAddressGoesAwayStartsOverAtOnce)
{
    struct Row {
        const char* name;
        bool hangPart; // else the init hangs
        QStringList change;
        bool restarted;
        Ms requestTimeout;
    };
    const Row rows[] = {
        {"a part hangs and the address moves", true, network(QStringLiteral("10.73.0.3")), true, Ms{60000}},
        {"the init hangs and the address moves", false, network(QStringLiteral("10.73.0.3")), true, Ms{60000}},
        {"a part hangs and another address comes", true, {QStringLiteral("addr add 10.73.0.9/24 dev up0")}, false, Ms{3000}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ip(network()));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.73.0.2"), true));
        ASSERT_EQ(loopbackSource(), QStringLiteral("10.73.0.2"));
        makeUploader(row.requestTimeout);
        logs.clear();
        if (row.hangPart) {
            fake.storage().hangNextPuts = 1;
            // As while the link is still away: the upload does not wait for its abort.
            fake.enqueue("POST", QStringLiteral("/api/storage/v1/upload/multipart/abort"), FakeReply::hanging());
        } else {
            fake.enqueue("POST", kInitPath, FakeReply::hanging());
        }
        const int initsBefore = fake.count(kInitPath);
        const QString name = QStringLiteral("Screenshot after %1.png").arg(++n);
        std::optional<bool> result;
        uploader->uploadClipboardFile(openedFile(makeFile(dir.path(), name, "png bytes")), [&](bool ok) { result = ok; });
        ASSERT_TRUE(waitFor([&] {
            return row.hangPart ? fake.storage().inFlight() == 1 : fake.count(kInitPath) == initsBefore + 1;
        }));

        ASSERT_TRUE(ip(row.change));
        if (row.restarted) {
            ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 40000));
            EXPECT_EQ(result, std::optional<bool>(true));
            EXPECT_TRUE(logs.contains(QStringLiteral("网络变化，重新上传：") + name));
            EXPECT_FALSE(logs.containsPrefix(QStringLiteral("云上传请求无应答")));
        } else {
            ASSERT_TRUE(snapshotHolds(QStringLiteral("10.73.0.9"), true));
            processEvents();
            EXPECT_FALSE(result.has_value());
            // Its time-out ends it, and the one try after a hung request carries it.
            ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 40000));
            EXPECT_EQ(result, std::optional<bool>(true));
            EXPECT_TRUE(logs.contains(QStringLiteral("云上传请求无应答，重新上传：") + name));
            EXPECT_FALSE(logs.containsPrefix(QStringLiteral("网络变化，重新上传")));
        }
    }
}

// The network goes away under the uploads and comes back, or does not:
//  - no route to the service while the monitor still says the network is up: the upload waits, and starts
//    over once the routes are back;
//  - the link goes down (and the routes with it) under an upload with another waiting behind it, and one
//    more is handed in while the monitor says the network is down: once it is back all three start over
//    and arrive, in the order they were handed in;
//  - the network never comes back: the upload fails naming its item once it has waited the bound, not
//    before;
//  - the restart after the address moved meets a gap in the routes: it waits for them too.
TEST_F(ClipboardUploadNetworkTest, UploadsThatFindNoNetworkWaitForItAndStartOverInOrder)
{
    struct Row {
        const char* name;
        bool hangFirstInit; // until the address moves
        QStringList away;   // when the first init arrives
        QStringList queued; // handed in behind the first, one upload at a time
        QString whileDown;  // handed in once the monitor says the network is down
        QStringList back;   // none: the network never comes back
        QStringList inits;  // what the service saw, by file name
        std::map<QString, bool> results;
        QString line;
    };
    const QString link = QStringLiteral("link set up0 down");
    const QStringList linkBack = QStringList{QStringLiteral("link set up0 up")} + routesBack();
    const QStringList moved{QStringLiteral("addr flush dev up0"), QStringLiteral("addr add 10.73.0.3/24 dev up0")};
    const Row rows[] = {
        {"no route, the monitor says up", false, noRoutes, {}, {}, routesBack(), {"a.png", "a.png"}, {{"a", true}},
         QStringLiteral("网络不可用，等待网络恢复后上传：a.png")},
        {"the link goes down, then comes back", false, noRoutes + QStringList{link}, {"b"}, QStringLiteral("c"), linkBack,
         {"a.png", "a.png", "b.png", "c.png"}, {{"a", true}, {"b", true}, {"c", true}},
         QStringLiteral("网络不可用，等待网络恢复后上传：c.png")},
        {"the network never comes back", false, noRoutes + QStringList{link}, {}, {}, {}, {"a.png"}, {{"a", false}},
         QStringLiteral("剪贴板文件云上传失败：a.png：")},
        {"the restart after an address move finds no route", true, noRoutes + moved, {}, {},
         routesBack(QStringLiteral("10.73.0.3")), {"a.png", "a.png"}, {{"a", true}}, QStringLiteral("网络变化，重新上传：a.png")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ip(network() + routesBack()));
        ASSERT_TRUE(waitFor([&] { return monitor_->isReachable.get(); }));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.73.0.2"), true));
        qint64 clock = 0;
        ClipboardCloudUploaderConfig config{Ms{5000}, 1};
        config.networkReturnPoll = Ms{50};
        makeUploader(Ms{20000}, config, [&clock] { return clock; });
        fake.clearRequests();
        logs.clear();
        if (row.hangFirstInit) {
            fake.enqueue("POST", kInitPath, FakeReply::hanging());
        }
        bool away = false;
        fake.onRequest = [&](const RecordedRequest& r) {
            if (r.path() == kInitPath && !std::exchange(away, true)) {
                ip(row.away);
            }
        };
        std::map<QString, bool> results;
        const auto hand = [&](const QString& name) {
            const QString path = makeFile(dir.path(), name + QStringLiteral(".png"), QByteArray(300, name[0].toLatin1()));
            uploader->uploadClipboardFile(openedFile(path), [&results, name](bool ok) { results[name] = ok; });
        };
        hand(QStringLiteral("a"));
        for (const QString& name : row.queued) {
            hand(name);
        }
        // Until it waits for the network, or has ended.
        const auto waiting = [&](const QString& name) {
            waitFor([&] { return results.count(name) || logs.contains(QStringLiteral("网络不可用，等待网络恢复后上传：%1.png").arg(name)); });
            return results.count(name) == 0;
        };
        ASSERT_TRUE(waiting(QStringLiteral("a"))) << logs.messages(QStringLiteral("剪贴板云同步")).join('\n').toStdString();
        if (!row.whileDown.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return !monitor_->isReachable.get(); }));
            hand(row.whileDown);
            ASSERT_TRUE(waiting(row.whileDown)) << logs.messages(QStringLiteral("剪贴板云同步")).join('\n').toStdString();
        }
        // Many looks at the network while it is away: nothing ends.
        QElapsedTimer looking;
        looking.start();
        while (looking.elapsed() < 500) {
            processEvents();
        }
        EXPECT_TRUE(results.empty());
        if (row.back.isEmpty()) {
            clock = config.networkReturnWait.count();
        } else {
            ASSERT_TRUE(ip(row.back));
        }
        ASSERT_TRUE(waitFor([&] { return results.size() == row.results.size(); }, 30000))
            << logs.messages(QStringLiteral("剪贴板云同步")).join('\n').toStdString();
        EXPECT_EQ(results, row.results);
        QStringList inits;
        for (const RecordedRequest& r : fake.requestsTo(kInitPath)) {
            inits << r.json().value(QStringLiteral("filename")).toString();
        }
        EXPECT_EQ(inits, row.inits);
        EXPECT_TRUE(logs.containsPrefix(row.line));
        EXPECT_FALSE(logs.containsPrefix(QStringLiteral("云上传请求无应答")));
        fake.onRequest = nullptr;
        uploader.reset();
        tools.reset();
    }
}
