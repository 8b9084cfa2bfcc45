// The LAN WebSocket server through real sockets on 127.0.0.1: connection handling, heartbeat, limits,
// the HTTP gate, inbound messages and the acknowledged file transfer to a fake phone.
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/phone_link.h"
#include "lan/web_socket_server_service.h"
#include "support/fake_phone.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/raw_ws_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <mutex>

using namespace tn;
using test::FakePhone;
using test::waitFor;
using FileResult = PhoneLink::FileResult;
using Results = std::vector<FileResult>;

namespace {

LanServerConfig fastConfig()
{
    LanServerConfig c;
    // Pings every 40 ms, so each connection sees several within a short test.
    c.pingInterval = Ms{40};
    // A phone of the test answers pings from the test's thread, which a loaded machine may hold a while;
    // the tests of these time-outs set their own.
    c.pongTimeout = Ms{5000};
    c.idleTimeout = Ms{5000};
    c.transferIdleWarn = Ms{400};
    c.ackTimeout = Ms{5000};
    return c;
}

struct ServerTest : ::testing::Test {
    // Every test installs a fresh in-memory settings store, so a user id set in one test does not
    // reach another.
    ServerTest() { SettingsStore::installShared(SettingsStore::inMemory()); }

    void startServer(LanServerConfig config = fastConfig())
    {
        WebSocketServerService::Callbacks cb;
        // port stays 0 until the server reports it started; start(0) lets the system pick a free
        // port, and waiters poll for port > 0.
        cb.onServerStarted = [this](int p) { port = p; };
        cb.onServerStartFailed = [this](const AppError& e, bool inUse) {
            failure = e;
            failureInUse = inUse;
        };
        cb.onClientConnected = [this](const QString& a) {
            events << QStringLiteral("connected");
            addresses << a;
            // Records whether the link was already installed when the connected callback ran, to
            // check the order of the two.
            linkInstalledAtConnect = link.isInstalled();
        };
        cb.onClientDisconnected = [this](const QString&) { events << QStringLiteral("disconnected"); };
        cb.onPlainTextReceived = [this](const QString& t) { texts << t; };
        // link is declared before server, so the server is destroyed before the link it was given.
        server = std::make_unique<WebSocketServerService>(cb, link, config);
        server->start(0);
        ASSERT_TRUE(waitFor([&] { return port > 0; }));
    }

    bool connectPhone(FakePhone& phone)
    {
        // Counts earlier connects first, so the helper also works for a second phone on the same
        // server.
        const int before = events.count(QStringLiteral("connected"));
        // Success needs both a new connected event and an installed link, because the link is
        // installed after the callback.
        return phone.connectTo(static_cast<quint16>(port))
            && waitFor([&] { return events.count(QStringLiteral("connected")) > before && link.isInstalled(); });
    }

    // Sends through the router's hook, as the router would; the completion's calls are recorded (the
    // record outlives the test when an assertion ends it early).
    std::shared_ptr<Results> startFile(const FileHandle& file)
    {
        auto results = std::make_shared<Results>();
        // The completion only appends to the shared record; the caller reads it after waiting.
        link.sendFile(file, [results](FileResult r) { results->push_back(r); });
        return results;
    }

    // The same, waiting for the completion.
    Results sendFileThroughHook(const QString& path, int timeoutMs = 10000)
    {
        auto results = startFile(test::openedFile(path));
        // The result of waitFor is ignored; after a time-out the record may be empty and the
        // caller's comparison fails instead.
        waitFor([&] { return !results->empty(); }, timeoutMs);
        test::processEvents();
        return *results;
    }

    QString makeFile(const QString& name, qint64 size)
    {
        return test::makeFile(dir.path(), name, test::patternedBytes(size));
    }

    QByteArray contents(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    ObserverToken observe(const char* name, int& counter)
    {
        // The counter is captured by reference, so it must outlive the returned token; the tests
        // declare each token after its counter.
        return NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), nullptr,
                                                                NotificationCenter::Delivery::Posting,
                                                                [&counter](const Notification&) { ++counter; });
    }

    test::LogCapture log;
    LanPhoneLink link;
    std::unique_ptr<WebSocketServerService> server;
    int port = 0;
    std::optional<AppError> failure;
    bool failureInUse = false;
    QStringList events;
    QStringList addresses;
    QStringList texts;
    // Starts true, so the expectation of false holds only if the connected callback actually ran.
    bool linkInstalledAtConnect = true;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ServerTest, APhoneConnectsAndItsCallbacksRunInOrder)
{
    startServer();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    EXPECT_EQ(events, QStringList{QStringLiteral("connected")});
    EXPECT_FALSE(linkInstalledAtConnect); // set right after the connected callback
    EXPECT_TRUE(addresses.front().startsWith(QLatin1String("127.0.0.1:")));
    // The log lines name the address the server binds to and the port it got.
    EXPECT_TRUE(log.contains(QStringLiteral("QtWebSockets 生命周期 willBoot：0.0.0.0:0")));
    EXPECT_TRUE(log.contains(QStringLiteral("主服务启动成功，监听端口：%1").arg(port)));

    phone.close();
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events.back(), QStringLiteral("disconnected"));
    // The retired link answers with failure, so content takes the cloud road.
    std::optional<bool> result;
    // After the disconnect the link still calls the completion, with false.
    link.sendText(QStringLiteral("x"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

TEST_F(ServerTest, ConnectAndImmediateCloseGiveExactlyOnePair)
{
    startServer();
    // Five connect-and-close rounds must give exactly ten events, each connected directly followed
    // by its disconnected, none lost or doubled.
    for (int i = 0; i < 5; ++i) {
        FakePhone phone;
        ASSERT_TRUE(phone.connectTo(static_cast<quint16>(port)));
        phone.close();
    }
    ASSERT_TRUE(waitFor([&] { return events.size() == 10; }));
    test::processEvents();
    for (int i = 0; i < 10; i += 2) {
        EXPECT_EQ(events.mid(i, 2), (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    }
}

TEST_F(ServerTest, ANewPhoneReplacesTheCurrentOneWhoseLateCloseChangesNothing)
{
    startServer();
    FakePhone first;
    FakePhone second;
    ASSERT_TRUE(connectPhone(first));
    ASSERT_TRUE(connectPhone(second));
    // Connecting the second phone closes the first with 1001.
    ASSERT_TRUE(waitFor([&] { return first.disconnectCount() == 1; }));
    EXPECT_EQ(first.closeCode(), 1001);
    test::processEvents();
    // The replaced phone's close gives no disconnected event, so only two connects are recorded.
    EXPECT_EQ(events, (QStringList{QStringLiteral("connected"), QStringLiteral("connected")}));

    // The link leads to the second phone, which stays fully usable.
    std::optional<bool> sent;
    link.sendText(QStringLiteral("for the second"), [&](bool ok) { sent = ok; });
    ASSERT_TRUE(waitFor([&] { return sent.has_value() && !second.texts.isEmpty(); }));
    EXPECT_TRUE(*sent);
    EXPECT_EQ(second.texts, QStringList{QStringLiteral("for the second")});
    // Nothing sent after the replacement reaches the first phone.
    EXPECT_TRUE(first.texts.isEmpty());
}

// At quit: the phone gets a close frame (going away) while the application still runs, its port is free
// again, and the server neither starts again nor takes a send.
TEST_F(ServerTest, ShutDownClosesThePhoneWithACloseFrameAndStaysDown)
{
    startServer();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    server->shutDown();
    ASSERT_TRUE(waitFor([&] { return phone.disconnectCount() == 1; }));
    EXPECT_EQ(phone.closeCode(), 1001);
    QTcpServer again;
    // A plain QTcpServer can bind the same port, which shows the listening socket was released.
    EXPECT_TRUE(again.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)));
    again.close();

    std::optional<bool> sent;
    link.sendText(QStringLiteral("x"), [&](bool ok) { sent = ok; });
    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }));
    EXPECT_FALSE(*sent);
    // Starting again after shutDown has no effect, and disconnectClient with no client must not
    // fail; a new phone then cannot connect.
    server->start(port);
    server->disconnectClient();
    test::processEvents();
    FakePhone late;
    EXPECT_FALSE(late.connectTo(static_cast<quint16>(port)));
    server.reset();
}

TEST_F(ServerTest, HeartbeatKeepsAnsweringClientsAndClosesSilentOnes)
{
    struct Case {
        const char* name;
        Ms pongTimeout;
        Ms idleTimeout;
        std::function<void(test::RawWsClient&)> behave; // called every 100 ms
        bool closed;
        const char* logSuffix;
    };
    // The time-out under test, and how long a client is watched: several times that, so that a loaded
    // machine neither closes an active client early nor leaves a silent one open past the watch.
    const Ms shortTimeout{1000};
    const qint64 watchMs = 4000;
    const std::vector<Case> cases = {
        {"no pong ever: the ping loop closes", shortTimeout, Ms{60000}, [](test::RawWsClient&) {}, true, "秒未收到客户端 pong，主动断开连接"},
        {"no message at all: the watchdog closes", Ms{60000}, shortTimeout, [](test::RawWsClient&) {}, true,
         "秒未收到客户端消息，主动断开连接"},
        {"undecodable binary messages count as activity", Ms{60000}, shortTimeout,
         [](test::RawWsClient& c) { c.sendBinary(QByteArray("\xff\xff\xff", 3)); }, false, nullptr},
        {"text messages do not", Ms{60000}, shortTimeout, [](test::RawWsClient& c) { c.sendFrame(test::RawWsClient::Text, "hi"); },
         true, "秒未收到客户端消息，主动断开连接"},
        {"pongs count as activity", Ms{60000}, shortTimeout, [](test::RawWsClient& c) { c.sendFrame(test::RawWsClient::Pong, {}); },
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        events.clear();
        port = 0;
        LanServerConfig config = fastConfig();
        config.pongTimeout = c.pongTimeout;
        config.idleTimeout = c.idleTimeout;
        startServer(config);
        test::RawWsClient client;
        ASSERT_TRUE(client.connectTo(static_cast<quint16>(port)));
        QElapsedTimer clock;
        clock.start();
        // The case's behaviour runs about every 100 ms until the watch ends or the client is gone.
        while (clock.elapsed() < watchMs && !client.disconnected) {
            client.pump();
            c.behave(client);
            // A predicate that is never true turns waitFor into a pause that still runs events.
            waitFor([] { return false; }, 100);
        }
        client.pump();
        // Either a dropped socket or a received close frame counts as closed.
        EXPECT_EQ(client.disconnected || client.closeCode.has_value(), c.closed);
        if (c.closed) {
            EXPECT_EQ(client.closeCode.value_or(0), 1001);
            EXPECT_TRUE(waitFor([&] { return events.contains(QStringLiteral("disconnected")); }));
            bool found = false;
            // Only the log's ending is compared, because the number of seconds comes before it.
            for (const auto& m : log.messages(QStringLiteral("PBF"))) {
                found |= m.endsWith(QString::fromUtf8(c.logSuffix));
            }
            EXPECT_TRUE(found);
        }
        // Every case must have seen at least one ping, including those closed by the idle
        // watchdog.
        EXPECT_GT(client.pingsReceived, 0);
        // The server is destroyed per case; port was reset to 0 so that startServer waits for the
        // new server's port.
        server.reset();
    }
}

TEST_F(ServerTest, AnAnsweringPhoneThatSendsNothingStaysConnected)
{
    // Watched for several of its time-outs, each long enough for a loaded machine to answer in time.
    LanServerConfig config = fastConfig();
    config.pongTimeout = Ms{1000};
    config.idleTimeout = Ms{1000};
    startServer(config);
    FakePhone phone; // Qt's client answers every ping
    ASSERT_TRUE(connectPhone(phone));
    // 3500 ms span several 1000 ms time-outs, any of which would close a phone that was wrongly
    // counted as silent.
    waitFor([] { return false; }, 3500);
    EXPECT_TRUE(phone.isConnected());
    EXPECT_EQ(events, QStringList{QStringLiteral("connected")});
}

TEST_F(ServerTest, FramesAboveTheLimitCloseTheConnectionOnce)
{
    startServer();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    // The limit is 16384 bytes: a message of exactly that size is accepted, one byte more closes
    // with 1009, the standard WebSocket code for a message too big.
    phone.sendRaw(QByteArray(16384, '\x01')); // at the limit: accepted (and dropped, it does not decode)
    waitFor([] { return false; }, 100);
    EXPECT_TRUE(phone.isConnected());
    phone.sendRaw(QByteArray(16385, '\x01'));
    ASSERT_TRUE(waitFor([&] { return phone.disconnectCount() == 1; }));
    EXPECT_EQ(phone.closeCode(), 1009);
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    test::processEvents();
    // The oversized message gives exactly one disconnected event.
    EXPECT_EQ(events.count(QStringLiteral("disconnected")), 1);

    // A message split into small frames is limited as a whole.
    test::RawWsClient raw;
    ASSERT_TRUE(raw.connectTo(static_cast<quint16>(port)));
    // Five frames of 4000 bytes, with the final flag on the fifth, make one message of 20000
    // bytes: each frame is under the limit, the message is not.
    for (int i = 0; i < 5; ++i) {
        raw.sendFrame(i == 0 ? test::RawWsClient::Binary : test::RawWsClient::Continuation, QByteArray(4000, 'x'), i == 4);
    }
    EXPECT_TRUE(waitFor([&] {
        raw.pump();
        return raw.closeCode.has_value() || raw.disconnected;
    }));
    EXPECT_EQ(raw.closeCode.value_or(0), 1009);
}

TEST_F(ServerTest, TheHttpGateRefusesOtherPathsAndWebOrigins)
{
    startServer();
    struct Case {
        const char* name;
        QByteArray path;
        QByteArray headers;
        int status;
    };
    // Wrong paths get 404, an Origin header from a web page gets 403, and only /ws, here with a
    // query, is upgraded with 101.
    for (const Case& c : std::vector<Case>{{"another path", "/other", {}, 404},
                                           {"the root", "/", {}, 404},
                                           {"a web page's origin", "/ws", "Origin: http://example.com\r\n", 403},
                                           {"the path with a query", "/ws?v=1", {}, 101}}) {
        SCOPED_TRACE(c.name);
        test::RawWsClient raw;
        // connectTo succeeds only for the upgrade, and the HTTP status is read in every case.
        EXPECT_EQ(raw.connectTo(static_cast<quint16>(port), c.path, c.headers), c.status == 101);
        EXPECT_EQ(raw.httpStatus(), c.status);
    }
    FakePhone browserLike;
    // A Qt client sending a web Origin is refused in the same way.
    EXPECT_FALSE(browserLike.connectTo(static_cast<quint16>(port), QStringLiteral("127.0.0.1"), QStringLiteral("/ws"), 3000,
                                       QStringLiteral("http://example.com")));
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    // Only the upgraded raw client produced events; it disconnected when it went out of scope at
    // the end of its case.
    EXPECT_EQ(events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")})); // the one upgrade
}

TEST_F(ServerTest, APortInUseIsReportedAsSuch)
{
    QTcpServer holder;
    // The holder takes a port first, so the server's start on that port must fail as in use.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    WebSocketServerService::Callbacks cb;
    cb.onServerStartFailed = [this](const AppError& e, bool inUse) {
        failure = e;
        failureInUse = inUse;
    };
    server = std::make_unique<WebSocketServerService>(cb, link, fastConfig());
    server->start(holder.serverPort());
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }));
    EXPECT_TRUE(failureInUse);
    EXPECT_EQ(failure->code, 98);
    int failureLines = 0;
    // The failure is logged exactly once, with the port and the in-use flag.
    for (const auto& m : log.messages(QStringLiteral("主服务"))) {
        failureLines += m.startsWith(QStringLiteral("主服务启动失败(port=%1, portInUse=true)：").arg(holder.serverPort()));
    }
    EXPECT_EQ(failureLines, 1);
}

TEST_F(ServerTest, ServerInformationIsAnsweredForVersionOneOnly)
{
    startServer();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    struct Case {
        std::optional<quint32> version;
        std::optional<QString> userId;
        bool answered;
    };
    // No version is answered as version 1; version 1 with a user id set is answered with that id;
    // version 2 gets no answer.
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, true}, {1u, QStringLiteral("U-42"), true}, {2u, std::nullopt, false}}) {
        SCOPED_TRACE(c.version.value_or(0));
        if (c.userId) {
            // The first case sets no user id, so the fresh in-memory store gives an empty one in
            // its answer.
            Settings::UserID.set(*c.userId);
        }
        log.clear();
        const size_t before = phone.envelopes.size();
        PbEnvelope request;
        if (c.version) {
            request.set_version(*c.version);
        }
        request.set_packet_id("REQ-1");
        request.mutable_get_server_request();
        phone.sendEnvelope(request);
        // Waits until the log shows the request's version, 1 when absent, so that the request has
        // been handled before replies are counted.
        ASSERT_TRUE(waitFor([&] { return log.contains(QString::number(c.version.value_or(1))); }));
        // Up to 3 s when an answer is expected, 200 ms otherwise, since a missing reply can only
        // be shown by waiting for it.
        waitFor([&] { return phone.envelopes.size() > before; }, c.answered ? 3000 : 200);
        if (!c.answered) {
            EXPECT_EQ(phone.envelopes.size(), before);
            continue;
        }
        ASSERT_EQ(phone.envelopes.size(), before + 1);
        const PbEnvelope& answer = phone.envelopes.back();
        ASSERT_TRUE(answer.has_get_server_response());
        // The answer carries no version, and its packet id is 36 uppercase characters, without the
        // prefix that texts carry.
        EXPECT_FALSE(answer.has_version());
        const QString id = QString::fromStdString(answer.packet_id());
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toUpper());
        EXPECT_GT(answer.timestamp_ms(), 0);
        EXPECT_TRUE(answer.get_server_response().has_device_name());
        EXPECT_TRUE(answer.get_server_response().has_user_id());
        EXPECT_FALSE(answer.get_server_response().has_distro());
        EXPECT_EQ(QString::fromStdString(answer.get_server_response().user_id()), c.userId.value_or(QString()));
    }
}

TEST_F(ServerTest, PhoneTextsWaitingForTheMainThreadCollapseToTheLatestAndEverythingElseIsDropped)
{
    startServer();
    // Texts that come while the main thread is busy: only the last one could end up on the pasteboard,
    // and a flood of them must not queue up. The raw client writes at once, without the event loop.
    test::RawWsClient raw;
    ASSERT_TRUE(raw.connectTo(static_cast<quint16>(port)));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connected")); }));
    for (int i = 0; i < 20; ++i) {
        // The service's text envelope bytes are sent as binary messages, twenty of them at once.
        raw.sendBinary(WebSocketServerService::makeTextEnvelope(QStringLiteral("text %1").arg(i)));
    }
    const auto received = [&] { return log.messages(QStringLiteral("PBF")).filter(QStringLiteral("接收来自iOS的文字")).size(); };
    // Sleeps in 1 ms steps, up to 5000 of them, without running this thread's events, so
    // deliveries to the main thread pile up while the server's thread logs each arrival.
    for (int spins = 0; received() < 20 && spins < 5000; ++spins) {
        QThread::msleep(1); // the server's thread works; this one runs no events meanwhile
    }
    ASSERT_EQ(received(), 20);
    test::processEvents();
    // After the backlog is processed only the last text reached onPlainTextReceived.
    EXPECT_EQ(texts, QStringList{QStringLiteral("text 19")});
    // The log keeps the length, never the text.
    EXPECT_TRUE(log.contains(QStringLiteral("接收来自iOS的文字: 1 - （7 chars）")));
    for (const auto& m : log.messages()) {
        // No message contains the text "text 1", which every text from "text 1" to "text 19"
        // starts with, so no content was logged.
        EXPECT_FALSE(m.contains(QLatin1String("text 1")));
    }

    // A phone whose texts come one by one gets each of them through, in order.
    texts.clear();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    // Each text is awaited before the next one is sent, so none of them collapse.
    for (const QString& text : {QStringLiteral("a"), QStringLiteral("b")}) {
        phone.sendText(text);
        ASSERT_TRUE(waitFor([&] { return !texts.isEmpty() && texts.back() == text; }));
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    log.clear();
    PbEnvelope empty;
    // An envelope with an empty text payload still counts as a text and arrives as an empty
    // string, the third text.
    empty.mutable_text();
    phone.sendEnvelope(empty);
    PbEnvelope meta;
    // A file META from the phone, a nack and undecodable bytes are all dropped without an answer,
    // and only the empty text leaves a PBF log line.
    meta.mutable_file()->set_phase(META);
    meta.mutable_file()->set_filename("phone.jpg");
    phone.sendEnvelope(meta);
    PbEnvelope nack;
    nack.mutable_nack()->set_ref_packet_id("x");
    phone.sendEnvelope(nack);
    phone.sendRaw(QByteArray("\x0a\xff\xff garbage", 11));
    ASSERT_TRUE(waitFor([&] { return texts.size() == 3; }));
    // Gives a short time for any late reply or log line to show up.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(texts.back(), QString());
    EXPECT_TRUE(phone.envelopes.empty());
    EXPECT_EQ(log.messages(QStringLiteral("PBF")), QStringList{QStringLiteral("接收来自iOS的文字: 1 - （0 chars）")});
    EXPECT_TRUE(phone.isConnected());
}

TEST_F(ServerTest, FilesReachThePhoneByteForByteOneFramePerMessage)
{
    startServer();
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    int succeeded = 0;
    auto token = observe(Notifications::FileUploadSucceeded, succeeded);
    // Empty, exactly one chunk, one byte over, and 1153434 bytes, which need three chunks.
    for (qint64 size : {qint64(0), qint64(524288), qint64(524289), qint64(1153434)}) {
        SCOPED_TRACE(size);
        const QString path = makeFile(QStringLiteral("file-%1.bin").arg(size), size);
        EXPECT_EQ(sendFileThroughHook(path), Results{FileResult::Sent});
        const FakePhone::ReceivedFile* file = phone.lastFile();
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->complete);
        EXPECT_EQ(file->filename, QStringLiteral("file-%1.bin").arg(size));
        EXPECT_EQ(file->data, contents(path));
        // Chunks rounded up, with at least one: 0 gives 1, 524289 gives 2, 1153434 gives 3.
        EXPECT_EQ(file->totalChunks, std::max<qint64>(1, (size + 524287) / 524288));
        for (size_t i = 0; i < file->chunkIndexes.size(); ++i) {
            EXPECT_EQ(file->chunkIndexes[i], static_cast<qint64>(i));
            EXPECT_EQ(file->chunkSizes[i], 524288);
        }
        for (qint64 bytes : file->frameByteSizes) {
            // No frame on the wire exceeds 1 MiB, chunk and envelope overhead included.
            EXPECT_LE(bytes, 1024 * 1024);
        }
    }
    // No envelope was split over several WebSocket frames: one frame per message.
    EXPECT_EQ(phone.splitMessages, 0);
    EXPECT_EQ(phone.wsFrames, static_cast<int>(phone.envelopes.size()));
    EXPECT_EQ(succeeded, 0) << "the router reports the outcome, not the LAN server";
    EXPECT_FALSE(server->isFileTransferActive());
}

TEST_F(ServerTest, ATransferEndsWithFailureWhenThePhoneGoesAwayOrStopsAcknowledging)
{
    struct Case {
        const char* name;
        FakePhone::FilePolicy policy;
        std::function<void(ServerTest&)> after; // once the transfer is under way
        const char* logLine;
        // Short where the acknowledgement's time-out ends the transfer; elsewhere long enough that only
        // the event of the case does, however slowly a loaded machine brings it.
        Ms ackTimeout = Ms{60000};
    };
    const std::vector<Case> cases = {
        {"the phone closes between two chunks", FakePhone::FilePolicy::CloseAfterFrames, nullptr,
         "客户端断开，已重置未完成的文件传输状态"},
        {"another phone replaces it", FakePhone::FilePolicy::NeverAck,
         [](ServerTest& t) {
             FakePhone other;
             ASSERT_TRUE(t.connectPhone(other));
         },
         "客户端已被新连接替换，已重置未完成的文件传输状态"},
        {"the server disconnects it", FakePhone::FilePolicy::NeverAck, [](ServerTest& t) { t.server->disconnectClient(); },
         "主动断开客户端，已重置未完成的文件传输状态"},
        {"it answers pings but never acknowledges", FakePhone::FilePolicy::NeverAck, nullptr,
         "0 秒未收到文件分片确认，已重置未完成的文件传输状态", Ms{600}},
        {"it acknowledges the wrong packets", FakePhone::FilePolicy::AckWrongId, nullptr,
         "0 秒未收到文件分片确认，已重置未完成的文件传输状态", Ms{600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port = 0;
        events.clear();
        log.clear();
        LanServerConfig config = fastConfig();
        config.ackTimeout = c.ackTimeout;
        startServer(config);
        int failed = 0;
        auto token = observe(Notifications::FileUploadFailed, failed);
        FakePhone phone;
        phone.policy = c.policy;
        // Three chunks of 524288 bytes keep the transfer going past its first frames, so each
        // case's event falls in the middle of it.
        phone.closeAfterFrames = 2;
        ASSERT_TRUE(connectPhone(phone));
        auto results = startFile(test::openedFile(makeFile(QStringLiteral("big.bin"), 3 * 524288)));
        // Waits for the first file frame, so the transfer is under way before the case's event.
        ASSERT_TRUE(waitFor([&] { return phone.fileFrames >= 1; }));
        EXPECT_TRUE(server->isFileTransferActive());
        if (c.after) {
            c.after(*this);
        }
        ASSERT_TRUE(waitFor([&] { return !results->empty(); }));
        test::processEvents();
        EXPECT_EQ(*results, Results{FileResult::Failed});
        EXPECT_EQ(failed, 0) << "the router reports the outcome, not the LAN server";
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine)));
        EXPECT_FALSE(server->isFileTransferActive());
        // In the two cases where the acknowledgement times out with the phone still connected, the
        // server also tells the phone to drop the file.
        if (c.policy == FakePhone::FilePolicy::AckWrongId || std::string(c.name).find("never") != std::string::npos) {
            // The phone is told to drop what it has.
            ASSERT_TRUE(waitFor([&] { return phone.lastFile() && phone.lastFile()->cancelled; }));
            EXPECT_TRUE(phone.isConnected());
        }
        server.reset();
    }
}

TEST_F(ServerTest, AFileCutWhileItGoesFailsAndThePhoneIsToldToDropIt)
{
    struct Case {
        const char* name;
        int cutOnFrame; // the file frame (from 1) on whose arrival the file is cut, before it is acknowledged
        qint64 cutTo;
    };
    const std::vector<Case> cases = {
        {"cut inside a later chunk, right after META", 1, 2500},
        {"cut at a chunk's end, after the first chunk", 2, 2048},
        {"emptied", 1, 0},
    };
    LanServerConfig config = fastConfig();
    // 1024-byte chunks make the 5 KiB file five chunks, so cuts can fall inside a chunk or on a
    // chunk's end.
    config.chunkSize = 1024;
    startServer(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        FakePhone phone;
        ASSERT_TRUE(connectPhone(phone));
        const QString path = makeFile(QStringLiteral("shot.png"), 5 * 1024);
        // Runs before the phone answers a file frame; at the chosen frame it truncates the file on
        // disk, which the open descriptor sees because it refers to the same file.
        phone.beforeFileAnswer = [&](const PbEnvelope&) {
            if (phone.fileFrames == c.cutOnFrame) {
                QFile::resize(path, c.cutTo);
            }
        };
        EXPECT_EQ(sendFileThroughHook(path), Results{FileResult::Failed});
        const FakePhone::ReceivedFile* file = phone.lastFile();
        ASSERT_NE(file, nullptr);
        // META already told the phone the original size of 5120 bytes.
        EXPECT_EQ(file->totalSize, 5 * 1024);
        EXPECT_FALSE(file->complete);
        EXPECT_TRUE(waitFor([&] { return file->cancelled; }));
        // The phone never received more bytes than were left after the cut.
        EXPECT_LE(file->receivedBytes, c.cutTo);
        const QStringList failures = log.messages(QStringLiteral("PBF")).filter(QStringLiteral("读取分片失败："));
        // Exactly one read failure is logged, naming the file and the size mismatch.
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures.front().contains(QStringLiteral("shot.png: 分片读取大小不符"))) << failures.front().toStdString();
        EXPECT_TRUE(failures.front().endsWith(QStringLiteral("，文件发送失败")));
        EXPECT_FALSE(server->isFileTransferActive());
        EXPECT_TRUE(phone.isConnected());
        phone.close();
        // Waits until every connect has its disconnect, so the next case starts with no phone.
        ASSERT_TRUE(waitFor([&] { return events.count(QStringLiteral("disconnected")) == events.count(QStringLiteral("connected")); }));
    }
}

// The COMPLETE frame went out to a phone; what its acknowledgement, or the lack of one, makes of the file.
TEST_F(ServerTest, AFileWhoseLastFrameWentOutWaitsForItsAcknowledgementOnItsOwnConnection)
{
    enum class Then { Acknowledge, Nothing, HangUp };
    struct Case {
        const char* name;
        bool replaced;        // a second phone connects before the first one acknowledges
        bool newPhoneLeaves;  // and leaves again before it does
        Then then;            // what the first phone does next
        Ms closeGrace;
        FileResult result;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"replaced, then it acknowledges", true, false, Then::Acknowledge, Ms{60000}, FileResult::Sent, nullptr},
        {"replaced by a phone that leaves, then it acknowledges", true, true, Then::Acknowledge, Ms{60000}, FileResult::Sent,
         nullptr},
        {"replaced, and its close grace ends first", true, false, Then::Nothing, Ms{200}, FileResult::Unknown,
         "被替换的客户端已断开，文件已发完但未收到确认，发送结果未知"},
        {"replaced, then it hangs up", true, false, Then::HangUp, Ms{60000}, FileResult::Unknown,
         "被替换的客户端已断开，文件已发完但未收到确认，发送结果未知"},
        {"it hangs up", false, false, Then::HangUp, Ms{60000}, FileResult::Unknown, "客户端断开，文件已发完但未收到确认，发送结果未知"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanServerConfig config = fastConfig();
        config.chunkSize = 1024;
        config.pongTimeout = Ms{60000}; // the raw client answers no ping
        config.idleTimeout = Ms{60000};
        // Short only where the end of the grace must decide the outcome before any other event.
        config.closeGrace = c.closeGrace;
        port = 0;
        events.clear();
        log.clear();
        startServer(config);
        // The first phone acknowledges every file frame but the COMPLETE frame, whose id it keeps.
        auto first = std::make_unique<test::RawWsClient>();
        ASSERT_TRUE(first->connectTo(static_cast<quint16>(port)));
        ASSERT_TRUE(waitFor([&] { return events.size() == 1 && link.isInstalled(); }));
        auto results = startFile(test::openedFile(makeFile(QStringLiteral("shot.png"), 3 * 1024)));
        QString completeId;
        size_t seen = 0;
        // Pumps the raw client and acknowledges every file frame except COMPLETE, whose id is
        // kept; `seen` skips messages already handled, so none is acknowledged twice.
        ASSERT_TRUE(waitFor([&] {
            first->pump();
            for (; seen < first->binaryMessages.size(); ++seen) {
                const auto envelope = lan::decode(first->binaryMessages[seen]);
                if (!envelope || !envelope->has_file()) {
                    continue;
                }
                const QString id = QString::fromStdString(envelope->packet_id());
                if (envelope->file().phase() == COMPLETE) {
                    completeId = id;
                } else {
                    PbEnvelope ack;
                    ack.set_version(1);
                    ack.set_packet_id("ACK");
                    // The server matches the acknowledgement by ref_packet_id; the ack's own fixed
                    // packet id plays no part.
                    ack.mutable_ack()->set_ref_packet_id(id.toStdString());
                    first->sendBinary(lan::encode(ack));
                }
            }
            return !completeId.isEmpty();
        }));

        FakePhone second;
        if (c.replaced) {
            ASSERT_TRUE(connectPhone(second));
        }
        if (c.newPhoneLeaves) {
            second.close();
            // The second phone's leaving is the only disconnected event, and the file's result is
            // still pending because the transfer belongs to the first connection.
            ASSERT_TRUE(waitFor([&] { return events.count(QStringLiteral("disconnected")) == 1; }));
            ASSERT_TRUE(results->empty());
        }
        if (c.then == Then::Acknowledge) {
            PbEnvelope ack;
            ack.set_version(1);
            ack.set_packet_id("ACK");
            ack.mutable_ack()->set_ref_packet_id(completeId.toStdString());
            first->sendBinary(lan::encode(ack));
        } else if (c.then == Then::HangUp) {
            // Destroying the client drops its connection without an acknowledgement.
            first.reset();
        }
        ASSERT_TRUE(waitFor([&] { return !results->empty(); }));
        if (first) {
            // The replaced phone goes, told that the desktop went away.
            EXPECT_TRUE(waitFor([&] {
                first->pump();
                return first->disconnected;
            }));
            EXPECT_EQ(first->closeCode.value_or(0), 1001);
        }
        // Counted once, also after the first phone's connection has ended.
        first.reset();
        // Gives any second completion time to show up before the results are counted.
        waitFor([] { return false; }, 100);
        EXPECT_FALSE(server->isFileTransferActive());
        // Sent only when the COMPLETE acknowledgement came; otherwise Unknown, not Failed, because
        // every byte had gone out.
        EXPECT_EQ(*results, Results{c.result});
        if (c.logLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << log.messages(QStringLiteral("PBF")).join(QLatin1Char('\n')).toStdString();
        }
        // None of these cases resets the transfer as unfinished.
        EXPECT_TRUE(log.messages(QStringLiteral("PBF")).filter(QStringLiteral("已重置未完成的文件传输状态")).isEmpty());
        if (c.replaced && !c.newPhoneLeaves) {
            EXPECT_TRUE(second.isConnected());
        }
        server.reset();
    }
}

// A chunk is read on the server's thread with no lock held that the main thread needs: while a read is
// held there, the main thread's questions and sends still get their answers.
TEST_F(ServerTest, TheMainThreadIsNotHeldByAChunkReadOnTheServersThread)
{
    // Shared by the hook on the server's thread and the test on the main thread, always under its
    // mutex; heldTooLong records that the hook's wait ran out.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false;
        bool released = false;
        bool heldTooLong = false;
    };
    // Held by shared_ptr so the hook's copy keeps the gate alive for as long as the server may
    // call it.
    auto gate = std::make_shared<Gate>();
    LanServerConfig config = fastConfig();
    config.chunkSize = 1024;
    config.chunkReadHook = [gate](qint64 chunkIndex) {
        // Only chunk 1 is held; chunks 0 and 2 are read without waiting.
        if (chunkIndex != 1) {
            return;
        }
        std::unique_lock lock(gate->mutex);
        gate->reading = true;
        gate->changed.notify_all();
        // Bounded, so that a read held under a lock the main thread waits for fails the test instead of
        // hanging it.
        gate->heldTooLong = !gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate->released; });
    };
    startServer(config);
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    auto results = startFile(test::openedFile(makeFile(QStringLiteral("a.bin"), 3 * 1024)));
    // Waits until the hook is holding the read of chunk 1.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(gate->mutex);
        return gate->reading;
    }));

    // Both calls run on the main thread while the read is held; had either waited for the read,
    // the hook's bounded wait would have run out and set heldTooLong.
    const bool active = server->isFileTransferActive();
    std::optional<bool> textSent;
    link.sendText(QStringLiteral("t"), [&](bool ok) { textSent = ok; });
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    }
    EXPECT_TRUE(active);
    ASSERT_TRUE(waitFor([&] { return textSent.has_value() && !results->empty(); }));
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_FALSE(gate->heldTooLong) << "the main thread waited for the read";
    }
    EXPECT_FALSE(*textSent); // refused: the file is under way
    EXPECT_EQ(*results, Results{FileResult::Sent});
}

TEST_F(ServerTest, TextsAreRefusedWhileAFileIsUnderWay)
{
    startServer();
    FakePhone phone;
    phone.policy = FakePhone::FilePolicy::NeverAck;
    ASSERT_TRUE(connectPhone(phone));
    int rejected = 0;
    auto token = observe(Notifications::TextSendRejectedDueToBusy, rejected);
    auto fileResult = startFile(test::openedFile(makeFile(QStringLiteral("a.bin"), 10)));
    // NeverAck keeps the transfer at its first frame, so it stays active for the rest of the test.
    ASSERT_TRUE(waitFor([&] { return phone.fileFrames == 1; }));
    std::optional<bool> textResult;
    link.sendText(QStringLiteral("later"), [&](bool ok) { textResult = ok; });
    ASSERT_TRUE(waitFor([&] { return textResult.has_value(); }));
    EXPECT_FALSE(*textResult);
    // The refused text posts one busy notification.
    EXPECT_EQ(rejected, 1);
    EXPECT_TRUE(fileResult->empty());
    EXPECT_TRUE(server->isFileTransferActive());
    EXPECT_TRUE(phone.texts.isEmpty());

    // The transfer still under way when the server stops ends as a failure, once.
    server.reset();
    EXPECT_TRUE(waitFor([&] { return !fileResult->empty(); }));
    test::processEvents();
    EXPECT_EQ(*fileResult, Results{FileResult::Failed});
}

// ---- limits against a hostile LAN ----

TEST_F(ServerTest, ConnectionsThatNeverUpgradeAreCappedPerAddressAndInAllOldestFirst)
{
    LanServerConfig config = fastConfig();
    // At most three pending connections per address and five in all.
    config.maxPendingPerAddress = 3;
    config.maxPendingTotal = 5;
    // A short summary interval lets the refusal summaries reach the log within the test.
    config.refusalSummaryInterval = Ms{50};
    startServer(config);
    // Each socket binds its own loopback source address so the server sees distinct peers, and
    // pauses briefly so the server accepts them in order.
    auto open = [&](const char* from) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QString::fromLatin1(from)), 0);
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        EXPECT_TRUE(socket->waitForConnected(2000));
        test::processEvents(); // the server takes it before the next one comes
        waitFor([] { return false; }, 20);
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> second;
    std::vector<std::unique_ptr<QTcpSocket>> third;
    for (int i = 0; i < 6; ++i) {
        second.push_back(open("127.0.0.2"));
    }
    for (int i = 0; i < 3; ++i) {
        third.push_back(open("127.0.0.3"));
    }
    // A zero-length waitForReadyRead lets the socket notice a close before its state is read.
    auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
        s->waitForReadyRead(0);
        return s->state() != QAbstractSocket::ConnectedState;
    };
    // 127.0.0.2 keeps its newest three; the sixth connection in all then takes the oldest one left.
    ASSERT_TRUE(waitFor([&] { return closed(second[0]) && closed(second[1]) && closed(second[2]) && closed(second[3]); }));
    waitFor([] { return false; }, 50);
    EXPECT_FALSE(closed(second[4]));
    EXPECT_FALSE(closed(second[5]));
    for (const auto& s : third) {
        EXPECT_FALSE(closed(s));
    }

    // A phone still gets its turn, from its own address.
    FakePhone phone;
    // The phone's connection is a sixth again and drops one more pending connection, the fifth
    // refusal in the summaries.
    ASSERT_TRUE(connectPhone(phone));
    // Logged as summaries, never a line per connection: three of 127.0.0.2, one to make room in all, and
    // one more for the phone.
    const QRegularExpression summary(QStringLiteral("^最近拒绝或断开了 (\\d+) 个连接"));
    const auto summed = [&] {
        int n = 0;
        for (const auto& m : log.messages(QStringLiteral("主服务"))) {
            n += summary.match(m).hasMatch() ? summary.match(m).captured(1).toInt() : 0;
        }
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return summed() == 5; })) << summed();
}

TEST_F(ServerTest, AClientPastItsMessageRateIsDroppedAndItsAddressRefusedForAWhile)
{
    LanServerConfig config = fastConfig();
    // A burst of 10 and a refill of 0.001 per second leave no room for an eleventh message during
    // the test.
    config.messageBurst = 10;
    config.messagesPerSecond = 0.001;
    // The log below reports the 300 ms cooldown as 0 seconds.
    config.abuseCooldown = Ms{300};
    config.pongTimeout = Ms{60000};
    config.idleTimeout = Ms{60000};
    startServer(config);

    test::RawWsClient flooder;
    flooder.sourceAddress = QStringLiteral("127.0.0.2");
    ASSERT_TRUE(flooder.connectTo(static_cast<quint16>(port)));
    PbEnvelope request;
    request.set_version(1);
    request.mutable_get_server_request();
    for (int i = 0; i < 11; ++i) {
        flooder.sendBinary(lan::encode(request));
    }
    ASSERT_TRUE(waitFor([&] {
        flooder.pump();
        return flooder.disconnected;
    }));
    EXPECT_FALSE(flooder.closeCode.has_value()); // dropped, no closing handshake
    const QStringList dropped = log.messages(QStringLiteral("主服务")).filter(QStringLiteral("客户端 127.0.0.2:"));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_TRUE(dropped.front().endsWith(QStringLiteral("发送的消息过多，已断开，0 秒内拒绝该地址的连接"))) << dropped.front().toStdString();
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("disconnected")); }));

    // Its address is refused for a while; the phone's is not.
    test::RawWsClient again;
    again.sourceAddress = QStringLiteral("127.0.0.2");
    EXPECT_FALSE(again.connectTo(static_cast<quint16>(port), "/ws", {}, 1000));
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    test::RawWsClient later;
    later.sourceAddress = QStringLiteral("127.0.0.2");
    EXPECT_TRUE(waitFor([&] { return later.connectTo(static_cast<quint16>(port), "/ws", {}, 1000); }));
}

TEST_F(ServerTest, TheAcknowledgementsOfAFileTransferAreNotRateLimited)
{
    LanServerConfig config = fastConfig();
    // The 20 KiB file in 1024-byte chunks needs 22 acknowledged frames, far past a burst of 3 with
    // almost no refill, yet the transfer succeeds and the phone stays connected.
    config.messageBurst = 3;
    config.messagesPerSecond = 0.001;
    config.chunkSize = 1024;
    config.pingInterval = Ms{60000}; // pongs count as messages
    startServer(config);
    FakePhone phone;
    ASSERT_TRUE(connectPhone(phone));
    const QString path = makeFile(QStringLiteral("f.bin"), 20 * 1024);
    EXPECT_EQ(sendFileThroughHook(path), Results{FileResult::Sent});
    ASSERT_NE(phone.lastFile(), nullptr);
    EXPECT_EQ(phone.lastFile()->data, contents(path));
    EXPECT_TRUE(phone.isConnected());
}

TEST_F(ServerTest, PingFloodsAndClientsThatDoNotReadAreDropped)
{
    struct Case {
        const char* name;
        double autoReplyBurst;
        // In each case the limit not under test is set beyond reach: 1 << 40 queued bytes for the
        // ping case, a reply burst of 1e15 for the reading case.
        qint64 queuedAboveChunk;
        QByteArray pingPayload;
        int pings;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"pings past what the socket may answer by itself", 64, 1LL << 40, {}, 200, "发送的控制帧（ping）过多"},
        {"a client that does not read its answers", 1e15, 4096, QByteArray(125, 'p'), 200000, "待发送的数据超过上限"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        port = 0;
        LanServerConfig config = fastConfig();
        config.chunkSize = 1024;
        config.autoReplyBurst = c.autoReplyBurst;
        config.autoReplyBytesPerSecond = 0.001;
        config.maxQueuedBytesAboveChunk = c.queuedAboveChunk;
        // The message rate limit is set beyond reach, so only the limit under test can drop the
        // client.
        config.messageBurst = 1e15;
        config.pongTimeout = Ms{60000};
        config.idleTimeout = Ms{60000};
        startServer(config);
        test::RawWsClient flooder;
        flooder.sourceAddress = QStringLiteral("127.0.0.2");
        flooder.readBufferSize = 1024; // reads no further than this
        ASSERT_TRUE(flooder.connectTo(static_cast<quint16>(port)));
        for (int i = 0; i < c.pings && !flooder.disconnected; ++i) {
            flooder.sendFrame(test::RawWsClient::Ping, c.pingPayload);
            // Every thousand pings the test lets its own events run briefly during the flood.
            if (i % 1000 == 0) {
                test::processEvents(1);
            }
        }
        EXPECT_TRUE(waitFor([&] {
            for (const auto& m : log.messages(QStringLiteral("主服务"))) {
                if (m.startsWith(QStringLiteral("客户端 127.0.0.2:")) && m.contains(QString::fromUtf8(c.reason))) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_TRUE(waitFor([&] { return events.contains(QStringLiteral("disconnected")); }));
        events.clear();
        server.reset();
    }
}
