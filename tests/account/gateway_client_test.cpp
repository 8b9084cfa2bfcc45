/*
 * Exercises GatewayWebSocketClient against FakeGatewayHub, which FakeService serves on loopback:
 * the handshake headers and first presence message, the URL scheme rules, the system proxy, which
 * messages are acknowledged, phone presence and kicks, reconnect back-off with jitter, handshake
 * and ping timeouts, the inbound size cap, and clipboard announcements. An announcement counts as
 * delivered only once the gateway answers a ping written after it; otherwise it is sent again on
 * the next connection or fails at its wait limit. TcpRelay, placed between client and hub, freezes
 * traffic one or both ways to reproduce connections that go silent. The client handles inbound
 * messages in order, so an acknowledged kick request serves as a barrier.
 */
#include "account/gateway_web_socket_client.h"
#include "account_fixture.h"
#include "core/ids.h"
#include "support/fake_gateway_hub.h"
#include "support/log_capture.h"
#include "support/tcp_relay.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace tn;
using namespace tn::test;
using Presence = ws_hub::PresenceNotify;

namespace {

// Stored and accepted by the fake in SetUp; tests also check it never reaches a log line.
const QString kToken = QStringLiteral("tok-gateway-secret");

} // namespace

// The client against the fake gateway on loopback, at test speed.
class GatewayClientTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // Starts the settings store and the fake service first, so the token goes into this test's
        // store.
        ServiceTest::SetUp();
        storeToken(kToken);
        fake.validTokens.insert(kToken);
    }

    // A config at test speed: the 60 s ping interval keeps pings out of the way unless a test
    // lowers it, backoffUnit is what one logged second of back-off lasts (5 ms here), and jitter
    // is fixed at 1.0 so delays are exact.
    GatewayClientConfig config()
    {
        GatewayClientConfig c;
        c.baseUrl = QUrl(fake.baseUrl());
        c.appVersion = QStringLiteral("1.2.3");
        c.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans-CN")}; };
        c.deviceLabel = [] { return QStringLiteral("测试电脑"); };
        c.pingInterval = Ms{60000};
        c.handshakeTimeout = Ms{5000};
        c.backoffUnit = Ms{5};
        c.closeGrace = Ms{1000};
        c.jitter = [] { return 1.0; };
        return c;
    }

    GatewayWebSocketClient& makeClient(GatewayClientConfig c)
    {
        client = std::make_unique<GatewayWebSocketClient>(std::move(c));
        return *client;
    }
    // Also waits for the first message at the hub, so the login presence has arrived before the
    // test goes on.
    GatewayWebSocketClient& connected(GatewayClientConfig c)
    {
        makeClient(std::move(c)).connect();
        // Reports failure without stopping the test; the following steps then fail on their own
        // checks.
        EXPECT_TRUE(waitFor([&] { return client->isConnected() && hub().messages().size() >= 1; }));
        return *client;
    }
    GatewayWebSocketClient& connected() { return connected(config()); }

    FakeGatewayHub& hub() { return fake.gateway(); }

    // The acknowledgements the client has sent, by the packet id they answer.
    QStringList ackedIds()
    {
        QStringList ids;
        // Acknowledgements come out in the order the hub received them, so the newest are at the
        // end; callers use mid() to see those added after a point.
        for (const auto& m : hub().messages()) {
            if (m.has_ack()) {
                ids << QString::fromStdString(m.ack().ack_packet_id());
            }
        }
        return ids;
    }
    // Sends a kick request with this id and waits for its acknowledgement: everything sent before it has
    // been handled by then.
    void sync(const QString& id)
    {
        ws_hub::WsHubMessage m = FakeGatewayHub::message(id);
        // A kick request is one of the payloads the client acknowledges, which makes it usable as
        // a barrier.
        m.mutable_kick_request()->set_device_label("sync");
        ASSERT_TRUE(hub().send(m));
        ASSERT_TRUE(waitFor([&] { return ackedIds().contains(id); })) << id.toStdString();
    }

    int linesStartingWith(const QString& prefix) const
    {
        int n = 0;
        // Lines are taken only from the gateway category.
        for (const auto& m : log.messages(QStringLiteral("网关WS"))) {
            n += m.startsWith(prefix);
        }
        return n;
    }

    LogCapture log;
    std::unique_ptr<GatewayWebSocketClient> client;
};

TEST_F(GatewayClientTest, HandshakeCarriesTheFourHeadersAndTheFirstMessageIsPresence)
{
    // The region set on ServiceClient is what the handshake carries.
    ServiceClient::setAuthRegion(QStringLiteral("eu"));
    connected();
    // A second connect while the connection is kept only logs and is ignored.
    client->connect(); // already kept: ignored
    processEvents();

    ASSERT_EQ(hub().handshakes().size(), 1);
    const RecordedRequest handshake = hub().handshakes().first();
    EXPECT_EQ(handshake.path(), QStringLiteral("/api/qxgateway/ws"));
    EXPECT_EQ(handshake.header("Authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(handshake.header("x-zq-global-region"), QByteArray("eu"));
    EXPECT_EQ(handshake.header("x-zq-global-app-version"), QByteArray("1.2.3"));
    // The preferred localization zh-Hans-CN is sent without its region part.
    EXPECT_EQ(handshake.header("x-zq-global-language"), QByteArray("zh-Hans"));
    QStringList own;
    // Drops the WebSocket protocol headers and Host, Upgrade and Connection; what is left must be
    // exactly the client's own four.
    for (const auto& [name, value] : handshake.headers) {
        const QString lower = QString::fromLatin1(name).toLower();
        if (!lower.startsWith(QLatin1String("sec-websocket-")) && lower != QLatin1String("host")
            && lower != QLatin1String("upgrade") && lower != QLatin1String("connection")) {
            own << lower;
        }
    }
    own.sort();
    EXPECT_EQ(own, (QStringList{"authorization", "x-zq-global-app-version", "x-zq-global-language",
                                "x-zq-global-region"}));

    const ws_hub::WsHubMessage first = hub().messages().first();
    ASSERT_TRUE(first.has_presence_notify());
    EXPECT_EQ(first.presence_notify().action(), Presence::ACTION_LOGIN);
    EXPECT_EQ(first.presence_notify().source(), Presence::SOURCE_PC);
    EXPECT_EQ(first.presence_notify().device_label(), "测试电脑");
    EXPECT_EQ(first.version(), 1u);
    // The packet id is 36 upper-case hex digits and dashes, in UUID layout.
    EXPECT_TRUE(QString::fromStdString(first.packet_id()).contains(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$"))));
    // The timestamp is in milliseconds and within 10 s of now.
    EXPECT_NEAR(double(first.timestamp_ms()), double(QDateTime::currentMSecsSinceEpoch()), 10000.0);

    const QString url = QStringLiteral("ws://127.0.0.1:%1/api/qxgateway/ws").arg(fake.port());
    // The whole gateway log of one connect, in order, including the ignored second connect.
    const QStringList expected{QStringLiteral("网关 WS 请求 region=eu"), QStringLiteral("网关 WS 开始连接：") + url,
                               QStringLiteral("网关 WS 已连接"), QStringLiteral("网关 WS 发送 Presence action=login"),
                               QStringLiteral("网关 WS connect 忽略：已在保持连接状态")};
    EXPECT_EQ(log.messages(QStringLiteral("网关WS")), expected);
    EXPECT_EQ(hub().acceptedConnections(), 1);
    // No line in any category may contain the token.
    for (const auto& line : log.messages()) {
        EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
    }
}

TEST(GatewayUrl, LoopbackHttpGivesWsEverythingElseNeedsHttps)
{
    // Plain http is allowed only for loopback hosts and becomes ws; https becomes wss and keeps
    // its port; the gateway path is appended, and a trailing slash in the base does not double it.
    // Any other scheme, plain http to another host and an empty URL give no URL.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/qxgateway/ws"},
        {"http://localhost:9", "ws://localhost:9/api/qxgateway/ws"},
        {"https://api.example.com", "wss://api.example.com/api/qxgateway/ws"},
        {"https://api.example.com:8443/", "wss://api.example.com:8443/api/qxgateway/ws"},
        {"http://api.example.com", nullptr}, // the token would travel in the clear
        {"ftp://api.example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& [base, expected] : cases) {
        const auto url = GatewayWebSocketClient::gatewayUrl(QUrl(QString::fromLatin1(base)));
        if (expected) {
            ASSERT_TRUE(url) << base;
            EXPECT_EQ(url->toString(), QString::fromLatin1(expected)) << base;
        } else {
            EXPECT_FALSE(url) << base;
        }
    }
}

TEST_F(GatewayClientTest, TheSocketTakesTheSystemProxyOfTheServiceOrigin)
{
    // A stand-in proxy on loopback that only records the tunnel request; nothing goes further.
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    QByteArray tunnel;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = proxy.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&tunnel, socket] { tunnel += socket->readAll(); });
    });
    // The previous value is kept so it can be restored; it is restored before any assertion, so a
    // failing check cannot leave it changed.
    const QByteArray previous = qgetenv("https_proxy");
    qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()).toUtf8());
    auto c = config();
    // The .invalid domain cannot resolve, so the only way for the client to get anywhere is the
    // proxy tunnel.
    c.baseUrl = QUrl(QStringLiteral("https://gateway.example.invalid"));
    makeClient(c).connect();
    // A blank line ends the CONNECT request's headers.
    const bool tunnelled = waitFor([&] { return tunnel.contains("\r\n\r\n"); });
    // Stopped before the environment is restored, so no retry starts with the restored value.
    client->disconnect(false);
    if (previous.isNull()) {
        qunsetenv("https_proxy");
    } else {
        qputenv("https_proxy", previous);
    }
    ASSERT_TRUE(tunnelled);
    // The tunnel is asked for on port 443, the default for wss.
    EXPECT_TRUE(tunnel.startsWith("CONNECT gateway.example.invalid:443 ")) << tunnel.toStdString();
}

TEST_F(GatewayClientTest, NoSocketWithoutTokenOrUsableAddressAndALaterConnectWorks)
{
    // No token: connect must not even make a socket, and must not remember that a connection was
    // asked for.
    SecretStore::shared().remove(Settings::AccessToken.key());
    auto c = config();
    // Plain http to a host that is not loopback gives no gateway URL.
    c.baseUrl = QUrl(QStringLiteral("http://api.example.com"));
    makeClient(c).connect();
    EXPECT_FALSE(client->hasSocket());
    EXPECT_FALSE(client->shouldStayConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 跳过连接：无 token")));

    storeToken(kToken);
    // Now with a token, but the URL still fails, so again no socket and nothing kept.
    client->connect();
    EXPECT_FALSE(client->hasSocket());
    EXPECT_FALSE(client->shouldStayConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 跳过连接：URL 构造失败")));

    // Signed in now, with a usable address: the next connect() is not ignored.
    makeClient(config());
    // The first connect on the new client is skipped for lack of a token; the second must not
    // treat the connection as already kept.
    SecretStore::shared().remove(Settings::AccessToken.key());
    client->connect();
    storeToken(kToken);
    client->connect();
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    EXPECT_FALSE(log.contains(QStringLiteral("网关 WS connect 忽略：已在保持连接状态")));
    // Exactly one connection results.
    EXPECT_EQ(hub().acceptedConnections(), 1);
}

TEST_F(GatewayClientTest, AcknowledgesByTheRules)
{
    connected();
    struct Case {
        const char* what;
        std::function<void(ws_hub::WsHubMessage&)> fill;
        bool acked;
        bool withId = true;
    };
    auto file = [](const char* name) {
        ws_hub::ClipboardFile f;
        f.set_name(name);
        f.set_url(std::string("https://files.example/") + name);
        return f;
    };
    // Rows are what the hub sends and whether the client must acknowledge it. Presence, clipboard
    // text, files, or no clipboard content, a kick request and a LAN-unreachable notice are
    // acknowledged; acks, nacks, kick notices, empty text, an empty file list, no payload and a
    // missing or empty packet id are not.
    const Case cases[] = {
        {"presence", [](auto& m) { m.mutable_presence_notify()->set_source(Presence::SOURCE_PC); }, true},
        {"presence without id", [](auto& m) { m.mutable_presence_notify(); }, false, false},
        {"presence with empty id", [](auto& m) { m.mutable_presence_notify(); m.set_packet_id(""); }, false, false},
        {"ack", [](auto& m) { m.mutable_ack()->set_ack_packet_id("X"); }, false},
        {"nack", [](auto& m) { m.mutable_nack()->set_ack_packet_id("X"); m.mutable_nack()->set_error_code(7); m.mutable_nack()->set_error_message("bad"); }, false},
        {"kick notify", [](auto& m) { m.mutable_kick_notify()->set_reason(ws_hub::KickNotify::REASON_REPLACED); }, false},
        {"clipboard empty text", [](auto& m) { m.mutable_clipboard_data()->set_text(""); }, false},
        {"clipboard no content", [](auto& m) { m.mutable_clipboard_data(); }, true},
        {"clipboard empty file list", [](auto& m) { m.mutable_clipboard_data()->mutable_files(); }, false},
        {"clipboard text", [](auto& m) { m.mutable_clipboard_data()->set_text("hé👍🏽"); }, true},
        {"clipboard files", [&](auto& m) {
             // Two items whose names the client's log line joins.
             auto* files = m.mutable_clipboard_data()->mutable_files();
             *files->add_items() = file("a.png");
             *files->add_items() = file("b.txt");
         }, true},
        {"kick request", [](auto& m) { m.mutable_kick_request()->set_device_label("平板"); }, true},
        {"lan unreachable", [](auto& m) { m.mutable_lan_unreachable_notify()->set_peer("10.0.0.9"); }, true},
        {"no payload", [](auto&) {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString id = QStringLiteral("C-%1").arg(++n);
        // withId false sends the message with no packet id; the next row also sets it to an empty
        // string.
        ws_hub::WsHubMessage m = FakeGatewayHub::message(c.withId ? id : QString());
        c.fill(m);
        const qsizetype acksBefore = ackedIds().size();
        ASSERT_TRUE(hub().send(m));
        sync(QStringLiteral("S-%1").arg(n));
        // Everything acknowledged between this send and the barrier: the case's own id first, then
        // the barrier's, since the client handles them in order.
        const QStringList newAcks = ackedIds().mid(acksBefore);
        const QStringList expected = c.acked ? QStringList{id, QStringLiteral("S-%1").arg(n)}
                                             : QStringList{QStringLiteral("S-%1").arg(n)};
        EXPECT_EQ(newAcks, expected) << c.what;
    }
    // None of the rows, not even the bad ones, ends the connection.
    EXPECT_TRUE(client->isConnected());

    // An acknowledgement is a message of its own with a timestamp.
    for (const auto& m : hub().messages()) {
        if (m.has_ack() && m.ack().ack_packet_id() == "C-1") {
            EXPECT_EQ(m.version(), 1u);
            EXPECT_EQ(m.packet_id().size(), 36u);
            EXPECT_NEAR(double(m.ack().timestamp().seconds()), QDateTime::currentSecsSinceEpoch(), 60.0);
        }
    }
    // The text of three user-perceived characters is logged as 3, not as its UTF-16 length of 6;
    // payloads the client does not handle are logged in full.
    for (const char* line : {"网关 WS 收到 Presence action=unspecified source=pc", "网关 WS 收到 Ack for X",
                             "网关 WS 收到 Nack for X code=7 msg=bad", "网关 WS 收到 KickNotify reason=replaced actor=",
                             "网关 WS 收到剪贴板文本：3 字符", "网关 WS 收到剪贴板文件元数据：a.png, b.txt",
                             "网关 WS 收到暂未接入的消息：ws_hub.KickRequest { device_label: \"平板\" }",
                             "网关 WS 收到暂未接入的消息：ws_hub.LanUnreachableNotify { peer: \"10.0.0.9\" }",
                             "网关 WS 收到空 payload 包"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
}

TEST_F(GatewayClientTest, PhonePresenceSetsOnlineAndItsLogoutForcesALogout)
{
    connected();
    int kicks = 0, lastReason = -1, phoneLogouts = 0;
    // The first hook gets kick reasons, the second the phone's logout; the third is left empty.
    client->setForcedLogoutHooks({[&](int reason) { ++kicks, lastReason = reason; }, [&] { ++phoneLogouts; }, {}});
    struct Step {
        int action;
        int source;
        bool online;
    };
    // Each step gives the expected online state afterwards. Only the mobile source counts; a PC
    // login, an unknown action, an unspecified action and an unspecified source change nothing;
    // offline or logout from the mobile clears it.
    const Step steps[] = {
        {Presence::ACTION_LOGIN, Presence::SOURCE_MOBILE, true},
        {Presence::ACTION_LOGIN, Presence::SOURCE_PC, true},       // another computer: no change
        {7, Presence::SOURCE_MOBILE, true},                        // outside the schema: no change
        {Presence::ACTION_UNSPECIFIED, Presence::SOURCE_MOBILE, true},
        {Presence::ACTION_OFFLINE, Presence::SOURCE_MOBILE, false},
        {Presence::ACTION_LOGIN, Presence::SOURCE_UNSPECIFIED, false},
        {Presence::ACTION_LOGIN, Presence::SOURCE_MOBILE, true},
        {Presence::ACTION_LOGOUT, Presence::SOURCE_MOBILE, false},
    };
    int n = 0;
    for (const auto& s : steps) {
        const QString id = QStringLiteral("P-%1").arg(++n);
        ASSERT_TRUE(hub().sendPresence(s.action, s.source, id));
        ASSERT_TRUE(waitFor([&] { return ackedIds().contains(id); })) << n;
        EXPECT_EQ(client->isPhoneOnline(), s.online) << "step " << n;
        // Only the final step, the phone's logout, calls the logout hook.
        EXPECT_EQ(phoneLogouts, n == 8 ? 1 : 0) << "step " << n;
    }
    // An action outside the schema is logged with its number.
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 收到 Presence action=UNRECOGNIZED(7) source=mobile")));
    EXPECT_TRUE(log.contains(QStringLiteral("手机端主动退出登录，PC 端同步登出")));
    EXPECT_TRUE(client->isConnected()); // the phone's logout does not close the socket by itself

    // A kick goes to the kick hook with its reason, and the actor's label is logged.
    ASSERT_TRUE(hub().sendKick(ws_hub::KickNotify::REASON_REPLACED, QStringLiteral("iPhone")));
    ASSERT_TRUE(waitFor([&] { return kicks == 1; }));
    EXPECT_EQ(lastReason, int(ws_hub::KickNotify::REASON_REPLACED));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 收到 KickNotify reason=replaced actor=iPhone")));
}

TEST(GatewayBackoff, DoublesFromTwoSecondsUpToThirty)
{
    // The delay doubles per attempt from 2 s and is capped at 30: attempt 5 would be 32 and gives
    // 30.
    const int expected[] = {2, 4, 8, 16, 30, 30, 30};
    for (int attempt = 1; attempt <= 7; ++attempt) {
        EXPECT_EQ(GatewayWebSocketClient::reconnectDelaySeconds(attempt), expected[attempt - 1]) << attempt;
    }
}

TEST_F(GatewayClientTest, ReconnectsWithBackoffThatStartsOverOnlyAfterAConnectionHasLasted)
{
    auto c = config();
    // Each logged second lasts 20 ms, so the first 2 s reconnect takes at least 40 ms; stableAfter
    // of a minute keeps the new connection from counting as lasting.
    c.backoffUnit = Ms{20};
    c.stableAfter = Ms{60000};
    connected(c);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(hub().close(1000));
    ASSERT_TRUE(waitFor([&] { return hub().acceptedConnections() == 2 && client->isConnected(); }));
    EXPECT_GE(clock.elapsed(), 2 * 20);
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 断开：服务端关闭 code=1000")));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 第 1 次重连将在 2s 后")));
    EXPECT_FALSE(client->isPhoneOnline());
    // Open, but not for long yet: a gateway that accepts and closes at once is not retried every 2 s.
    EXPECT_EQ(client->reconnectAttempt(), 1);

    // Losses without an open in between wait longer each time; a refused handshake counts as one.
    log.clear();
    // Refused handshakes keep the client failing; attempts 2 to 6 give 4, 8, 16, 30 and 30 s.
    hub().refuseStatus = 401;
    ASSERT_TRUE(hub().drop());
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 第 6 次重连将在 30s 后")); }));
    hub().refuseStatus = 0;
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    const QStringList scheduled = log.messages(QStringLiteral("网关WS")).filter(QStringLiteral("次重连将在"));
    // The first five scheduled lines after the clear; any after the sixth are left out of the
    // comparison.
    EXPECT_EQ(scheduled.mid(0, 5), (QStringList{"网关 WS 第 2 次重连将在 4s 后", "网关 WS 第 3 次重连将在 8s 后",
                                                "网关 WS 第 4 次重连将在 16s 后", "网关 WS 第 5 次重连将在 30s 后",
                                                "网关 WS 第 6 次重连将在 30s 后"}));
    // One line per loss: the dropped socket's later signals add nothing.
    EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS 断开：")), scheduled.size());
    client->disconnect(false);

    // A connection that lasts, or answers a ping, starts the back-off over.
    for (const bool byPong : {false, true}) {
        auto lasting = config();
        // Either the connection outlasts stableAfter (30 ms), or a ping every 30 ms is answered
        // before the minute of stableAfter is over.
        lasting.stableAfter = byPong ? Ms{60000} : Ms{30};
        lasting.pingInterval = byPong ? Ms{30} : Ms{60000};
        lasting.backoffUnit = Ms{20};
        connected(lasting);
        ASSERT_TRUE(hub().close(4000));
        // The close schedules attempt 1; once connected, the counter must fall back to 0.
        ASSERT_TRUE(waitFor([&] { return client->isConnected() && client->reconnectAttempt() == 1; }));
        ASSERT_TRUE(waitFor([&] { return client->reconnectAttempt() == 0; })) << byPong;
        log.clear();
        ASSERT_TRUE(hub().close(4000));
        // The next loss starts over at attempt 1 with 2 s.
        ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 第 1 次重连将在 2s 后")); })) << byPong;
        EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 断开：服务端关闭 code=4000")));
        client->disconnect(false);
    }
}

TEST_F(GatewayClientTest, TheBackoffIsSpreadByTheJitter)
{
    for (int i = 0; i < 200; ++i) {
        // The random factor stays within 0.8 to 1.2 over 200 draws.
        const double factor = GatewayWebSocketClient::randomJitter();
        ASSERT_GE(factor, 0.8);
        ASSERT_LE(factor, 1.2);
    }
    auto c = config();
    c.backoffUnit = Ms{50};
    // A factor of 1.5 on a 50 ms unit: 2 units give 100 ms, times 1.5 is 150 ms, and the log shows
    // 2 s times 1.5 as 3 s.
    c.jitter = [] { return 1.5; };
    connected(c);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(hub().close(1000));
    ASSERT_TRUE(waitFor([&] { return hub().acceptedConnections() == 2 && client->isConnected(); }));
    EXPECT_GE(clock.elapsed(), 125); // 2 s of back-off times 1.5 is 150 ms here; coarse timers may fire a little early
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 第 1 次重连将在 3s 后")));
}

TEST_F(GatewayClientTest, HandshakeThatNeverAnswersTimesOut)
{
    // The hub accepts the TCP connection but never answers the upgrade.
    hub().hangHandshakes = true;
    auto c = config();
    c.handshakeTimeout = Ms{50};
    // A one-second unit keeps the scheduled reconnect from happening within the test.
    c.backoffUnit = Ms{1000};
    makeClient(c).connect();
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 断开：请求超时")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 第 1 次重连将在 2s 后")));
    // The timed-out socket is dropped, not kept while the reconnect waits.
    EXPECT_FALSE(client->hasSocket());
    client->disconnect(false);
}

TEST_F(GatewayClientTest, LogoutPresenceLeavesBeforeTheCloseFrameAndNothingFollows)
{
    connected();
    ASSERT_TRUE(hub().sendPresence(Presence::ACTION_LOGIN, Presence::SOURCE_MOBILE, QStringLiteral("P-1")));
    ASSERT_TRUE(waitFor([&] { return client->isPhoneOnline(); }));

    // The flags clear before the call returns.
    client->disconnect(true);
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isPhoneOnline());
    EXPECT_FALSE(client->shouldStayConnected());
    ASSERT_TRUE(waitFor([&] { return hub().events().last().startsWith(QLatin1String("close")); }));
    const QStringList events = hub().events();
    // The last two things the hub saw: the logout presence message, then a close with code 1001.
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"message", "close 1001"}));
    const ws_hub::WsHubMessage last = hub().messages().last();
    ASSERT_TRUE(last.has_presence_notify());
    EXPECT_EQ(last.presence_notify().action(), Presence::ACTION_LOGOUT);
    EXPECT_EQ(last.presence_notify().source(), Presence::SOURCE_PC);

    // The closed socket's late signals neither log a loss nor reconnect.
    processEvents(10);
    waitFor([] { return false; }, 100);
    EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS 断开：")), 0);
    EXPECT_EQ(hub().acceptedConnections(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 发送 Presence action=logout")));
    // The active disconnect is the last gateway line.
    EXPECT_EQ(log.messages(QStringLiteral("网关WS")).last(), QStringLiteral("网关 WS 主动断开"));

    // Not connected: nothing is sent, the flags stay clear.
    const qsizetype sent = hub().received().size();
    // Already disconnected: no second logout presence is sent.
    client->disconnect(true);
    processEvents();
    EXPECT_EQ(hub().received().size(), sent);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(GatewayClientTest, AnUnansweredPingEndsTheConnection)
{
    // The hub answers nothing after the handshake, pings included.
    hub().silentAfterHandshake = true;
    auto c = config();
    c.pingInterval = Ms{30};
    c.backoffUnit = Ms{1000};
    makeClient(c).connect();
    // The second ping finds the first unanswered and ends the connection.
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 断开：ping 失败")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS ping 失败：上一次 ping 未收到 pong")));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 第 1 次重连将在 2s 后")));
    client->disconnect(false);
}

TEST_F(GatewayClientTest, APingOfAReplacedSocketNeverTouchesTheNewConnection)
{
    hub().silentAfterHandshake = true;
    auto c = config();
    c.pingInterval = Ms{40};
    // The first socket answers nothing, so its first ping at 40 ms stays unanswered.
    makeClient(c).connect();
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    // The first ping is out and unanswered when the connection is replaced.
    waitFor([] { return false; }, 55);
    hub().silentAfterHandshake = false;
    // From here the hub answers again, and the dropped socket is replaced by a new one.
    ASSERT_TRUE(hub().drop());
    ASSERT_TRUE(waitFor([&] { return hub().acceptedConnections() == 2 && client->isConnected(); }));

    // About seven rounds of 40 ms pings; the old socket's unanswered ping must not be charged to
    // the new one.
    waitFor([] { return false; }, 300); // several ping rounds of the new socket
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(hub().acceptedConnections(), 2);
    EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS ping 失败")), 0);
    // The only loss is the drop.
    EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS 断开：")), 1);
}

TEST_F(GatewayClientTest, BadInboundDataIsLoggedAndOversizeMessagesEndTheConnection)
{
    auto c = config();
    c.backoffUnit = Ms{1000};
    connected(c);
    // Bytes that do not decode as a message, then a text frame; both are logged and neither is
    // acknowledged.
    ASSERT_TRUE(hub().sendBytes(QByteArray::fromHex("1201ff")));
    ASSERT_TRUE(hub().sendText(QStringLiteral("hello")));
    sync(QStringLiteral("S-1"));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("网关 WS 解码失败：")));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 收到非二进制消息，忽略")));
    EXPECT_EQ(ackedIds(), QStringList{"S-1"});

    // A message of exactly the cap is read; one byte more closes the connection.
    const qsizetype cap = 1024 * 1024;
    ws_hub::WsHubMessage big = FakeGatewayHub::message(QStringLiteral("BIG"));
    // The text is first as long as the cap, then shortened by the encoding's overhead, so the
    // whole encoded message is exactly the cap; the assertion confirms the size.
    std::string text(cap, 'x');
    big.mutable_clipboard_data()->set_text(text);
    text.resize(text.size() - (big.ByteSizeLong() - cap));
    big.mutable_clipboard_data()->set_text(text);
    ASSERT_EQ(big.ByteSizeLong(), size_t(cap));
    ASSERT_TRUE(hub().send(big));
    ASSERT_TRUE(waitFor([&] { return ackedIds().contains(QStringLiteral("BIG")); }));
    EXPECT_TRUE(client->isConnected());

    // One byte over the cap ends the connection, whatever the bytes are.
    ASSERT_TRUE(hub().sendBytes(QByteArray(cap + 1, '\0')));
    ASSERT_TRUE(waitFor([&] { return !client->isConnected(); }));
    ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("网关 WS 第 1 次重连")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 断开：接收失败：消息超过 1048576 字节上限")));
    // backoffUnit of 1000 ms keeps the reconnect from happening before this stop.
    client->disconnect(false);
}

namespace {

// An item with all four fields set, so tests can check each one reaches the gateway.
ws_hub::ClipboardFile clipboardFile(const char* name)
{
    ws_hub::ClipboardFile file;
    file.set_name(name);
    file.set_url(std::string("https://files.example/") + name);
    file.set_size_bytes(12);
    file.set_mime_type("image/png");
    return file;
}

// Each completion's answers, in the order they came.
struct Deliveries {
    // Returns a completion that appends "<name> delivered" or "<name> failed" to answers.
    GatewayWebSocketClient::Delivered make(const QString& name)
    {
        return [this, name](bool ok) { answers << name + (ok ? QStringLiteral(" delivered") : QStringLiteral(" failed")); };
    }
    QStringList answers;
};

// The clipboard messages the gateway read, each as "<text length> chars" or its file names.
QStringList clipboardMessages(const FakeGatewayHub& hub)
{
    QStringList out;
    for (const auto& m : hub.messages()) {
        if (!m.has_clipboard_data()) {
            continue;
        }
        if (m.clipboard_data().has_text()) {
            // Length in UTF-16 units, so "abc" is "3 chars".
            out << QStringLiteral("%1 chars").arg(QString::fromStdString(m.clipboard_data().text()).size());
            continue;
        }
        QStringList names;
        for (const auto& item : m.clipboard_data().files().items()) {
            names << QString::fromStdString(item.name());
        }
        // A file announcement is shown as its names joined by commas.
        out << names.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

TEST_F(GatewayClientTest, AnnouncementsAreDeliveredOnceTheGatewayAnswersAPingSentAfterThem)
{
    const ws_hub::ClipboardFile a = clipboardFile("a.png");
    const ws_hub::ClipboardFile b = clipboardFile("b.pdf");
    Deliveries deliveries;
    connected();
    log.clear();
    // Empty text and an empty file list fail without anything being sent.
    client->sendClipboardText(QString(), deliveries.make(QStringLiteral("empty text")));
    client->sendClipboardFiles({}, deliveries.make(QStringLiteral("no files")));
    client->sendClipboardText(QString::fromUtf8("hé👍🏽"), deliveries.make(QStringLiteral("text")));
    client->sendClipboardFiles({a, b}, deliveries.make(QStringLiteral("files")));
    // Even the failures are answered after the call returns, never inside it.
    EXPECT_TRUE(deliveries.answers.isEmpty()); // never before the call returns
    ASSERT_TRUE(waitFor([&] { return deliveries.answers.size() == 4; }));
    EXPECT_EQ(deliveries.answers, (QStringList{"empty text failed", "no files failed", "text delivered", "files delivered"}));

    const auto messages = hub().messages();
    // The login presence plus the two announcements that were sent.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1].clipboard_data().text(), "hé👍🏽");
    const auto& items = messages[2].clipboard_data().files().items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name(), "a.png");
    EXPECT_EQ(items[0].url(), "https://files.example/a.png");
    EXPECT_EQ(items[0].size_bytes(), 12);
    EXPECT_EQ(items[0].mime_type(), "image/png");
    EXPECT_EQ(items[1].name(), "b.pdf");
    // Only the two sent announcements are logged after the clear.
    EXPECT_EQ(log.messages(), (QStringList{"网关 WS 已发送剪贴板文本：3 字符", "网关 WS 已发送剪贴板文件元数据：a.png, b.pdf"}));
    EXPECT_EQ(client->pendingAnnouncements(), 0);
}

// A connection that stops carrying anything, with no error on either side: what was written into it is
// not counted as sent, the unanswered ping ends the connection, and the next one carries it again, in
// order. When only the answers were lost the gateway reads it twice, under the same packet id.
TEST_F(GatewayClientTest, WhatAFrozenConnectionSwallowedIsSentAgainOnTheNextAndOnlyThenCountsAsSent)
{
    struct Row {
        const char* name;
        TcpRelay::Freeze freeze;
        int copies; // of each announcement at the gateway in the end
    };
    const Row rows[] = {
        {"frozen both ways", TcpRelay::Freeze::BothWays, 1},
        {"only the answers held back", TcpRelay::Freeze::TowardsClient, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A relay per row, between client and hub, so the row can freeze the connection.
        TcpRelay relay(fake.port());
        ASSERT_TRUE(relay.listen());
        hub().clear();
        log.clear();
        auto c = config();
        c.baseUrl = QUrl(relay.baseUrl());
        c.pingInterval = Ms{1000}; // the ping deadline; room for a busy machine on the healthy connection
        connected(c);

        // The connection stops carrying traffic; the announcements below are written into it.
        relay.freeze(row.freeze);
        Deliveries deliveries;
        client->sendClipboardFiles({clipboardFile("shot 1.png")}, deliveries.make(QStringLiteral("shot 1")));
        client->sendClipboardText(QStringLiteral("abc"), deliveries.make(QStringLiteral("text")));
        ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 断开：ping 失败")); }));
        EXPECT_TRUE(deliveries.answers.isEmpty());
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("网关 WS 已发送")));
        // With both ways frozen the gateway read nothing yet; with only answers held back it read
        // both once.
        EXPECT_EQ(clipboardMessages(hub()).size(), 2 * (row.copies - 1));

        // The next connection sends both again, in order, and they are then answered as delivered.
        ASSERT_TRUE(waitFor([&] { return deliveries.answers.size() == 2; }));
        EXPECT_EQ(deliveries.answers, (QStringList{"shot 1 delivered", "text delivered"}));
        EXPECT_EQ(relay.accepted(), 2);
        // The sent line is logged once per announcement, not per write.
        EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS 已发送剪贴板文件元数据：shot 1.png")), 1);
        EXPECT_EQ(linesStartingWith(QStringLiteral("网关 WS 已发送剪贴板文本：3 字符")), 1);
        QStringList expected;
        for (int i = 0; i < row.copies; ++i) {
            expected << QStringLiteral("shot 1.png") << QStringLiteral("3 chars");
        }
        EXPECT_EQ(clipboardMessages(hub()), expected);
        QSet<std::string> ids;
        for (const auto& m : hub().messages()) {
            if (m.has_clipboard_data()) {
                ids.insert(m.packet_id());
            }
        }
        // Resends keep their packet id, so the twice-read announcements carry only two distinct
        // ids.
        EXPECT_EQ(ids.size(), 2);
        client->disconnect(false);
        // The client goes before the relay at the end of the pass.
        client.reset();
    }
}

// Announcements handed in while the gateway is away wait for it, in the order their items were handed in
// (an upload handed in first may end last), up to the wait limit;
// a sign-out, or no connection asked for, ends them at once. Every one gets one answer, and each failure
// names its item.
TEST_F(GatewayClientTest, AnnouncementsWaitForTheGatewayUpToTheLimitAndASignOutEndsThemNamed)
{
    enum class Then { GatewayBack, StaysAway, SignOut, NeverAsked };
    struct Row {
        const char* name;
        Then then;
        QStringList answers;
        QStringList atGateway; // clipboard messages the gateway read
        bool handedInBackwards = false; // each item handed in before the one announced ahead of it
    };
    // The warnings expected in each failing row, one per item, in hand-in order.
    const QStringList failures{"网关 WS 未连接，无法发送剪贴板文件元数据：a.png", "网关 WS 未连接，无法发送剪贴板文本：3 字符",
                               "网关 WS 未连接，无法发送剪贴板文件元数据：b.png"};
    const Row rows[] = {
        {"the gateway comes back", Then::GatewayBack, {"a delivered", "text delivered", "b delivered"}, {"a.png", "3 chars", "b.png"}},
        {"it comes back, items announced in the reverse of their hand-in", Then::GatewayBack,
         {"b delivered", "text delivered", "a delivered"}, {"b.png", "3 chars", "a.png"}, true},
        {"it stays away past the limit", Then::StaysAway, {"a failed", "text failed", "b failed"}, {}},
        {"a sign-out while they wait", Then::SignOut, {"a failed", "text failed", "b failed"}, {}},
        {"no connection asked for", Then::NeverAsked, {"a failed", "text failed", "b failed"}, {}},
    };
    // Only the row that stays away uses this limit; the others wait up to a minute, so the limit
    // cannot end them.
    const Ms limit{400};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hub().clear();
        log.clear();
        auto c = config();
        c.announcementWaitLimit = row.then == Then::StaysAway ? limit : Ms{60000};
        c.backoffUnit = Ms{5};
        makeClient(c);
        if (row.then != Then::NeverAsked) {
            // Refused handshakes keep the client in its back-off loop; two handshakes show it is
            // retrying.
            hub().refuseStatus = 503;
            client->connect();
            ASSERT_TRUE(waitFor([&] { return hub().handshakes().size() >= 2; }));
        }
        Deliveries deliveries;
        QElapsedTimer clock;
        clock.start();
        const qint64 t = monotonicMs();
        // In the backwards row each later call carries an earlier hand-in time (t minus 1, 2 and 3
        // s), so the order follows hand-in time: b, the text, then a.
        const auto handedIn = [&](int place) { return row.handedInBackwards ? std::optional<qint64>(t - 1000 * place) : std::nullopt; };
        client->sendClipboardFiles({clipboardFile("a.png")}, deliveries.make(QStringLiteral("a")), handedIn(1));
        client->sendClipboardText(QStringLiteral("abc"), deliveries.make(QStringLiteral("text")), handedIn(2));
        client->sendClipboardFiles({clipboardFile("b.png")}, deliveries.make(QStringLiteral("b")), handedIn(3));
        processEvents();
        // No connection was asked for, so all three fail as soon as events run.
        if (row.then == Then::NeverAsked) {
            EXPECT_EQ(deliveries.answers, row.answers);
        } else {
            // Still waiting, the gateway still refusing.
            ASSERT_TRUE(waitFor([&] { return hub().handshakes().size() >= 4; }));
            EXPECT_TRUE(deliveries.answers.isEmpty());
            EXPECT_EQ(client->pendingAnnouncements(), 3);
        }
        if (row.then == Then::GatewayBack) {
            hub().refuseStatus = 0;
        } else if (row.then == Then::SignOut) {
            // A sign-out ends the waiting announcements at once.
            client->disconnect(true);
            processEvents();
            EXPECT_EQ(deliveries.answers, row.answers);
        }
        ASSERT_TRUE(waitFor([&] { return deliveries.answers.size() == 3; }));
        EXPECT_EQ(deliveries.answers, row.answers);
        if (row.then == Then::StaysAway) {
            EXPECT_GE(clock.elapsed(), limit.count());
            // The gateway's return afterwards announces nothing.
            hub().refuseStatus = 0;
            // The gateway returns after the limit; the barrier shows nothing of the failed
            // announcements is sent then.
            ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
            sync(QStringLiteral("S-away"));
        }
        EXPECT_EQ(clipboardMessages(hub()), row.atGateway);
        const QStringList warned = log.messages(QStringLiteral("网关WS")).filter(QStringLiteral("无法发送"));
        // Warnings appear only in the rows whose announcements failed.
        EXPECT_EQ(warned, row.answers.first().endsWith(QLatin1String("failed")) ? failures : QStringList());
        EXPECT_EQ(client->pendingAnnouncements(), 0);
        if (row.then == Then::GatewayBack) {
            EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 未连接，等待连接后发送剪贴板文件元数据：a.png")));
        }
        // Reset for the next pass, which shares the hub.
        hub().refuseStatus = 0;
        client->disconnect(false);
        client.reset();
    }
}

// Only the pong of a ping written after an announcement proves the gateway read it. Here the gateway reads
// the first announcement and the ping after it, its answers are held back, the link stops carrying
// anything towards it, a second announcement goes into the link, and only then the answer to that first
// ping arrives: it delivers the first announcement, never the second, which goes again on the next
// connection once the missing pong has ended this one.
TEST_F(GatewayClientTest, APongOfAPingWrittenBeforeAnAnnouncementIsNoProofOfIt)
{
    TcpRelay relay(fake.port());
    ASSERT_TRUE(relay.listen());
    auto c = config();
    c.baseUrl = QUrl(relay.baseUrl());
    c.pingInterval = Ms{3000}; // the first ping's deadline: room for a busy machine before its pong is let through
    connected(c);

    QStringList answers;
    bool deliveredUnread = false;
    // Records each answer and notes if one was reported delivered while the gateway had read fewer
    // than readWhenDelivered clipboard messages.
    const auto answer = [&](const QString& name, int readWhenDelivered) {
        return [&, name, readWhenDelivered](bool ok) {
            answers << name + (ok ? QStringLiteral(" delivered") : QStringLiteral(" failed"));
            deliveredUnread = deliveredUnread || (ok && clipboardMessages(hub()).size() < readWhenDelivered);
        };
    };
    // The gateway reads the first announcement and the ping after it, but its answers are held in
    // the relay.
    relay.freeze(TcpRelay::Freeze::TowardsClient);
    client->sendClipboardText(QStringLiteral("read"), answer(QStringLiteral("read"), 1));
    // The gateway has the first one, and its answer to the ping after it waits in the relay.
    ASSERT_TRUE(waitFor([&] { return clipboardMessages(hub()).size() == 1 && relay.heldTowardsClient() > 0; }));
    // Now nothing passes either way, so the second announcement goes into the link and does not
    // arrive.
    relay.freeze(TcpRelay::Freeze::BothWays);
    client->sendClipboardText(QStringLiteral("lost on the way"), answer(QStringLiteral("lost"), 2));
    processEvents();
    // The held answers reach the client; the pong answers the ping before the second announcement,
    // which it therefore cannot prove.
    relay.thawTowardsClient();

    // The second one is delivered only after the 3 s ping deadline ends the connection and the
    // next carries it.
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }, 30000));
    EXPECT_EQ(answers, (QStringList{"read delivered", "lost delivered"}));
    EXPECT_FALSE(deliveredUnread) << "an announcement was reported delivered before the gateway had read it";
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 断开：ping 失败")));
    // Each read once: "read" is 4 units, "lost on the way" 15.
    EXPECT_EQ(clipboardMessages(hub()), (QStringList{"4 chars", "15 chars"}));
}

// An announcement the gateway never gets fails at the wait limit of its own accord, with nothing else
// happening (the next reconnect is minutes away): one handed in while the gateway is away, and one written
// into a connection that a missing pong then ended.
TEST_F(GatewayClientTest, AnAnnouncementTheGatewayNeverGetsFailsAtTheLimitWithNothingElseHappening)
{
    struct Row {
        const char* name;
        bool writtenIntoTheConnection;
    };
    const Row rows[] = {
        {"handed in while the gateway is away", false},
        {"written into a connection that then died", true},
    };
    const Ms limit{1500};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hub().clear();
        log.clear();
        auto c = config();
        c.announcementWaitLimit = limit;
        // 2 units of a minute put the first reconnect two minutes away; pings every 300 ms.
        c.backoffUnit = Ms{60000};
        c.pingInterval = Ms{300};
        // The first row refuses every handshake; the second accepts, then reads everything and
        // answers nothing, so the ping fails.
        hub().refuseStatus = row.writtenIntoTheConnection ? 0 : 503;
        hub().silentAfterHandshake = row.writtenIntoTheConnection; // it reads everything and answers nothing
        makeClient(c).connect();
        if (row.writtenIntoTheConnection) {
            ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
        } else {
            // The refused first connect has scheduled its reconnect, so the gateway is away.
            ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("网关 WS 第 1 次重连将在")); }));
        }
        Deliveries deliveries;
        QElapsedTimer clock;
        clock.start();
        client->sendClipboardText(QStringLiteral("abc"), deliveries.make(QStringLiteral("text")));
        if (row.writtenIntoTheConnection) {
            // The announcement was written into the connection before the unanswered ping ended
            // it.
            ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("网关 WS 断开：ping 失败")); }));
        }
        ASSERT_TRUE(waitFor([&] { return !deliveries.answers.isEmpty(); }, 30000));
        EXPECT_EQ(deliveries.answers, QStringList{"text failed"});
        // It fails on its own timer, no earlier than the limit.
        EXPECT_GE(clock.elapsed(), limit.count());
        // No reconnect happened that could have failed it instead.
        EXPECT_EQ(hub().handshakes().size(), 1); // no other connection came meanwhile
        EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 未连接，无法发送剪贴板文本：3 字符")));
        client->disconnect(false);
        client.reset();
    }
    // Restore the hub flags the rows changed.
    hub().refuseStatus = 0;
    hub().silentAfterHandshake = false;
}

// A stream of announcements into a frozen connection, each followed by a ping, does not move the deadline
// of the first unanswered ping: the connection ends one ping interval after it, while the stream goes on.
TEST_F(GatewayClientTest, AStreamOfAnnouncementsDoesNotPushThePongDeadlineBack)
{
    TcpRelay relay(fake.port());
    ASSERT_TRUE(relay.listen());
    auto c = config();
    c.baseUrl = QUrl(relay.baseUrl());
    c.pingInterval = Ms{1000};
    // A minute-long unit keeps any reconnect out of the test.
    c.backoffUnit = Ms{60000};
    connected(c);
    log.clear();

    relay.freeze(TcpRelay::Freeze::BothWays);
    int sent = 0;
    QTimer stream;
    // An announcement every 100 ms with no completion; each one sends a ping after it.
    QObject::connect(&stream, &QTimer::timeout, [&] { client->sendClipboardText(QStringLiteral("t%1").arg(++sent), {}); });
    stream.start(100);
    // Six ping intervals; without its own deadline the first ping would be outlived by every later one.
    const bool noticed = waitFor([&] { return log.contains(QStringLiteral("网关 WS 断开：ping 失败")); }, 6000);
    stream.stop();
    EXPECT_TRUE(noticed) << "a frozen connection went unnoticed under " << sent << " announcements";
    // The stream ran while the connection was frozen.
    EXPECT_GT(sent, 1);
    client->disconnect(false);
}

// The client as the account session's gateway, through sign-in, the phone's presence, a kick and logout.
class GatewaySessionTest : public AccountTest {
protected:
    // A gateway client against the fake service, with the account over it.
    std::shared_ptr<GatewayWebSocketClient> makeAccountWithGateway()
    {
        // The client is shared with the Account, which drives its connects and disconnects from
        // the session; jitter is fixed at 1.0.
        GatewayClientConfig c;
        c.baseUrl = QUrl(fake.baseUrl());
        c.appVersion = QStringLiteral("1.2.3");
        c.deviceLabel = [] { return QStringLiteral("pc"); };
        c.backoffUnit = Ms{5};
        c.jitter = [] { return 1.0; };
        auto client = std::make_shared<GatewayWebSocketClient>(c);
        account = std::make_unique<Account>(host, Account::Config{serviceConfig(), fastTiming(), fastReports()}, client);
        return client;
    }
};

TEST_F(GatewaySessionTest, SignInConnectsPresenceAndKickReachTheSessionAndLogoutSaysGoodbye)
{
    auto client = makeAccountWithGateway();
    FakeGatewayHub& hub = fake.gateway();

    signInThroughQR();
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    // The handshake carries the token the sign-in produced.
    EXPECT_EQ(hub.handshakes().first().header("Authorization"), "Bearer " + state().latestAuthToken->toUtf8());
    // Connected, but the phone is not yet reported online.
    EXPECT_FALSE(session().isPhoneReachable());

    hub.setPhoneOnline(true);
    ASSERT_TRUE(waitFor([&] { return session().isPhoneReachable(); }));

    ASSERT_TRUE(hub.sendKick(ws_hub::KickNotify::REASON_REPLACED));
    // The gateway's kick reaches the session, which chooses the replaced message.
    ASSERT_TRUE(waitFor([&] { return state().isForceLoggedOut.get(); }));
    EXPECT_EQ(state().forceLogoutMessageKey.get(), QString::fromUtf8(AccountSession::ReplacedKey));

    // Reset so the phone's logout can be seen raising the flag again.
    state().isForceLoggedOut.set(false);
    state().forceLogoutMessageKey.set(QString());
    ASSERT_TRUE(hub.sendPresence(Presence::ACTION_LOGOUT, Presence::SOURCE_MOBILE));
    ASSERT_TRUE(waitFor([&] { return state().isForceLoggedOut.get(); }));
    // The phone's logout forces a logout with the expired message; the phone is no longer
    // reachable, yet the socket stays open.
    EXPECT_EQ(state().forceLogoutMessageKey.get(), QString::fromUtf8(AccountSession::LoginExpiredKey));
    EXPECT_FALSE(session().isPhoneReachable());
    EXPECT_TRUE(client->isConnected());

    // The main window's answer to the forced logout.
    session().logout();
    EXPECT_FALSE(client->isConnected());
    ASSERT_TRUE(waitFor([&] { return hub.events().last().startsWith(QLatin1String("close")); }));
    EXPECT_EQ(hub.events().last(), QStringLiteral("close 1001"));
    EXPECT_EQ(hub.messages().last().presence_notify().action(), Presence::ACTION_LOGOUT);

    // Signing in again connects again.
    signInThroughQR();
    // A second connection, for the new session.
    ASSERT_TRUE(waitFor([&] { return client->isConnected() && hub.acceptedConnections() == 2; }));
}

TEST_F(GatewaySessionTest, AHandshakeRefusedWith401IsCheckedWithOneCallThatCarriesTheToken)
{
    auto client = makeAccountWithGateway();
    FakeGatewayHub& hub = fake.gateway();
    LogCapture log;
    signInThroughQR();
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));
    const QString token = *state().latestAuthToken;
    // The profile calls made so far, so the check below sees a new one.
    const int profileCalls = fake.count(QStringLiteral("/api/v1/user"));

    // Only the gateway refuses: the service still takes the token, so the gateway keeps trying.
    hub.refuseStatus = 401;
    ASSERT_TRUE(hub.drop());
    // The 401 makes the session check the token with a profile call; since the service accepts it,
    // there is no forced logout and the client keeps retrying.
    ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("/api/v1/user")) > profileCalls; }));
    ASSERT_TRUE(waitFor([&] { return hub.handshakes().size() >= 4; }));
    EXPECT_FALSE(state().isForceLoggedOut.get());
    EXPECT_TRUE(client->shouldStayConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 握手被拒绝（401），向服务核实登录状态")));
    // Every profile call carried the session's token.
    for (const RecordedRequest& r : fake.requests()) {
        if (r.path() == QStringLiteral("/api/v1/user")) {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + token.toUtf8());
        }
    }
    hub.refuseStatus = 0;
    ASSERT_TRUE(waitFor([&] { return client->isConnected(); }));

    // The token was revoked: the profile answers 401 too, the gateway stops and the session is forced out.
    fake.validTokens.remove(token);
    hub.refuseStatus = 401;
    ASSERT_TRUE(hub.drop());
    // The profile answers 401, so the session is forced out with the expired message and the
    // client stops wanting a connection.
    ASSERT_TRUE(waitFor([&] { return state().isForceLoggedOut.get(); }));
    EXPECT_EQ(state().forceLogoutMessageKey.get(), QString::fromUtf8(AccountSession::LoginExpiredKey));
    EXPECT_FALSE(client->shouldStayConnected());
    const int handshakes = static_cast<int>(hub.handshakes().size());
    // 100 ms with no new handshake shows the retries stopped.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(hub.handshakes().size(), handshakes);
    EXPECT_TRUE(log.contains(QStringLiteral("用户信息接口同样返回 401：访问令牌已失效，强制登出")));
}
