// The gateway client in a network namespace of the test's own, watching the real netlink path source.
// The fake gateway listens on loopback, and the local route to 127.0.0.1 takes a veth address as its
// source, so the gateway socket goes out from an address the test can take away or leave alone.
#include "account/gateway_web_socket_client.h"
#include "namespace_fixture.h"
#include "support/fake_gateway_hub.h"
#include "support/log_capture.h"
#include "support/tcp_relay.h"

#include <QElapsedTimer>

using namespace tn;
using namespace tn::test;

class GatewayNetworkChangeTest : public InOwnNamespace<ServiceTest> {
protected:
    void TearDown() override
    {
        client.reset();
        InOwnNamespace::TearDown();
    }

    GatewayClientConfig config()
    {
        GatewayClientConfig c;
        c.baseUrl = QUrl(fake.baseUrl());
        c.appVersion = QStringLiteral("1.2.3");
        c.deviceLabel = [] { return QStringLiteral("pc"); };
        c.pingInterval = Ms{60000}; // the ping check never ends a connection within a test
        c.backoffUnit = Ms{5};
        c.jitter = [] { return 1.0; };
        c.networkMonitor = monitor.get();
        return c;
    }

    LogCapture log;
    std::unique_ptr<GatewayWebSocketClient> client;
};

// A change that takes away the address the gateway socket goes out from, or leaves it on an interface
// that no longer runs, closes the socket at once and a new one opens; an announcement written into the
// dead connection goes again on the new one. A change elsewhere leaves the socket alone.
TEST_F(GatewayNetworkChangeTest, AChangeThatTakesTheSocketsAddressAwayClosesItAtOnce)
{
    struct Row {
        const char* name;
        QStringList change;
        bool closed;
    };
    const Row rows[] = {
        {"the address moves to another", network(QStringLiteral("10.71.0.3")), true},
        {"its interface stops running", {QStringLiteral("link set gw1 down")}, true},
        {"another address comes", {QStringLiteral("addr add 10.71.0.9/24 dev gw0")}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ip(network()));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.71.0.2"), true));
        ASSERT_EQ(loopbackSource(), QStringLiteral("10.71.0.2"));
        FakeGatewayHub& hub = fake.gateway();
        hub.clear();
        client = std::make_unique<GatewayWebSocketClient>(config());
        client->connect();
        ASSERT_TRUE(waitFor([&] { return client->isConnected() && hub.messages().size() == 1; }));
        const int accepted = hub.acceptedConnections();
        log.clear();

        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(ip(row.change));
        // Handed in before the change is noticed: written into the old connection.
        bool delivered = false;
        int answers = 0;
        client->sendClipboardFiles({[] {
                                       ws_hub::ClipboardFile f;
                                       f.set_name("Screenshot after 1.png");
                                       return f;
                                   }()},
                                   [&](bool ok) {
                                       delivered = ok;
                                       ++answers;
                                   });
        if (row.closed) {
            ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("网关 WS 断开：网络变化，本地地址 10.71.0.2 已不可用")); }, 20000));
            EXPECT_LT(clock.elapsed(), 20000); // the ping check would take 60 s
            EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 第 1 次重连将在 2s 后"))); // an open connection: the usual back-off
            ASSERT_TRUE(waitFor([&] { return answers == 1; }));
            EXPECT_TRUE(delivered);
            // A new connection, by the usual back-off.
            ASSERT_TRUE(waitFor([&] { return client->isConnected() && hub.acceptedConnections() == accepted + 1; }));
            if (row.change.size() > 1) {
                // Nothing of the old connection arrived: the gateway read it once, on the new one.
                int copies = 0;
                for (const auto& m : hub.messages()) {
                    copies += m.has_clipboard_data();
                }
                EXPECT_EQ(copies, 1);
            }
        } else {
            ASSERT_TRUE(snapshotHolds(QStringLiteral("10.71.0.9"), true));
            ASSERT_TRUE(waitFor([&] { return answers == 1; }));
            EXPECT_TRUE(delivered);
            EXPECT_EQ(hub.acceptedConnections(), accepted);
            EXPECT_TRUE(client->isConnected());
            EXPECT_FALSE(log.containsPrefix(QStringLiteral("网关 WS 断开")));
        }
        client->disconnect(false);
        client.reset();
    }
}

// A connect attempt under way when a change takes an address away may go out from it: before its TCP
// connection is made its local address is not even known. It is ended and a new attempt starts at once,
// not after the back-off (a minute here) nor at the handshake time-out. A change that takes nothing away
// leaves it alone.
TEST_F(GatewayNetworkChangeTest, AConnectAttemptWhoseAddressMayHaveGoneIsReplacedAtOnce)
{
    struct Row {
        const char* name;
        bool tcpUnanswered; // else the TCP connection is made and the handshake goes unanswered
    };
    const Row rows[] = {
        {"its TCP connection not made yet", true},
        {"its handshake not answered yet", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ip(network()));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.71.0.2"), true));
        FakeGatewayHub& hub = fake.gateway();
        hub.clear();
        log.clear();
        TcpRelay relay(fake.port());
        auto c = config();
        c.handshakeTimeout = Ms{60000};
        c.backoffUnit = Ms{30000};
        if (row.tcpUnanswered) {
            ASSERT_TRUE(relay.listenHolding());
            c.baseUrl = QUrl(relay.baseUrl());
        } else {
            hub.hangHandshakes = true;
        }
        client = std::make_unique<GatewayWebSocketClient>(c);
        client->connect();
        if (row.tcpUnanswered) {
            waitFor([] { return false; }, 300); // its SYN is out, and dropped
        } else {
            ASSERT_TRUE(waitFor([&] { return hub.handshakes().size() == 1; }));
            hub.hangHandshakes = false; // the next handshake is answered
        }

        ASSERT_TRUE(ip({QStringLiteral("addr add 10.71.0.9/24 dev gw0")}));
        ASSERT_TRUE(snapshotHolds(QStringLiteral("10.71.0.9"), true));
        processEvents();
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("网关 WS 断开")));

        ASSERT_TRUE(ip(network(QStringLiteral("10.71.0.3"))));
        ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("网关 WS 断开：网络变化")); }, 20000));
        if (row.tcpUnanswered) {
            relay.releaseHeld();
        }
        ASSERT_TRUE(waitFor([&] { return client->isConnected(); }, 15000));
        EXPECT_TRUE(log.contains(QStringLiteral("网关 WS 立即重连")));
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("网关 WS 第 1 次重连")));
        EXPECT_EQ(client->reconnectAttempt(), 0);
        client->disconnect(false);
        client.reset();
    }
}
