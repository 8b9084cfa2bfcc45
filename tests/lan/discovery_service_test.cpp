// The UDP discovery responder on 127.0.0.1, on a port of the test's choosing.
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/discovery_service.h"
#include "support/fake_phone.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUdpSocket>

using namespace tn;
using test::waitFor;

namespace {

// Binding to port 0 lets the system pick an unused port; the probe socket is closed on return,
// leaving that port for the service under test to bind.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return probe.localPort();
}

// Each test gets in-memory shared settings, so the Settings values set below land there, and a
// port of its own. The 100 ms retry interval lets the held-port test see several retries within a
// wait of a few hundred milliseconds.
struct DiscoveryTest : ::testing::Test {
    DiscoveryTest()
    {
        SettingsStore::installShared(SettingsStore::inMemory());
        config.port = freeUdpPort();
        config.retryInterval = Ms{100};
    }

    // The service reads the fixture's config, so tests adjust config before calling this. Alerts
    // are collected in alerts; each address lookup is counted in lookups and returns the current
    // address, so changing or resetting address changes what the next lookup yields.
    std::unique_ptr<DiscoveryService> make()
    {
        return std::make_unique<DiscoveryService>(
            config, [this](const QString& text) { alerts << text; },
            [this] {
                ++lookups;
                return address;
            });
    }

    // Sends datagrams from one socket and collects the replies: until `expected` came, or for a short
    // while when none is expected (to see that none comes).
    std::vector<QJsonObject> exchange(const std::vector<QByteArray>& datagrams, size_t expected = 1)
    {
        // With nothing expected, a short 250 ms window is enough to show that no reply comes;
        // otherwise replies get up to 3 s.
        const int waitMs = expected == 0 ? 250 : 3000;
        for (const auto& d : datagrams) {
            client.writeDatagram(d, QHostAddress::LocalHost, config.port);
        }
        std::vector<QJsonObject> replies;
        waitFor(
            [&] {
                while (client.hasPendingDatagrams()) {
                    replies.push_back(QJsonDocument::fromJson(client.receiveDatagram().data()).object());
                }
                // When expected is 0 this never holds, so waitFor runs the whole window, draining
                // anything that arrives.
                return expected > 0 && replies.size() >= expected;
            },
            waitMs);
        if (expected > 0) {
            // A further 30 ms after the expected count, so a surplus reply is still collected and
            // makes the caller's size check fail.
            waitFor([] { return false; }, 30); // and nothing more
            while (client.hasPendingDatagrams()) {
                replies.push_back(QJsonDocument::fromJson(client.receiveDatagram().data()).object());
            }
        }
        return replies;
    }

    // Adjusted in the constructor and by tests before make().
    DiscoveryConfig config;
    // What the lookup returns; nullopt stands for no LAN address.
    std::optional<QString> address = QStringLiteral("192.168.1.5");
    int lookups = 0;
    QStringList alerts;
    // The prober; tests that call exchange bind it first.
    QUdpSocket client;
};

} // namespace

TEST_F(DiscoveryTest, TheConstantsAreThePhonesOnes)
{
    // A default-constructed config carries the port and probe text the phone side uses.
    const DiscoveryConfig defaults;
    EXPECT_EQ(defaults.port, 45454);
    EXPECT_EQ(defaults.probeText, QStringLiteral("TARNOVELLE_DISCOVER_V1"));
}

TEST_F(DiscoveryTest, OnlyTheExactProbeIsAnswered)
{
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    auto service = make();
    service->start(8080);
    struct Case {
        QByteArray datagram;
        bool answered;
    };
    // Surrounding whitespace is tolerated, but case, version, empty input, bytes that are not
    // UTF-8 and a probe behind 600 spaces get no reply.
    for (const Case& c : std::vector<Case>{{"TARNOVELLE_DISCOVER_V1", true},
                                           {"  TARNOVELLE_DISCOVER_V1\n", true},
                                           {"tarnovelle_discover_v1", false},
                                           {"TARNOVELLE_DISCOVER_V2", false},
                                           {"", false},
                                           {QByteArray("\xff\xfe", 2), false},
                                           {QByteArray(600, ' ') + "TARNOVELLE_DISCOVER_V1", false}}) {
        // Hex keeps the trace readable for the unprintable datagrams.
        SCOPED_TRACE(c.datagram.toHex().toStdString());
        EXPECT_EQ(exchange({c.datagram}, c.answered ? 1 : 0).size(), c.answered ? 1u : 0u);
    }
    // After bad bytes, the same sender is still answered, once per probe.
    EXPECT_EQ(exchange({QByteArray("\xff\xfe", 2), "TARNOVELLE_DISCOVER_V1", "TARNOVELLE_DISCOVER_V1"}, 2).size(), 2u);
}

TEST_F(DiscoveryTest, TheReplyHoldsSevenStrings)
{
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    auto service = make();
    service->start(8080);
    auto replies = exchange({"TARNOVELLE_DISCOVER_V1"});
    ASSERT_EQ(replies.size(), 1u);
    QJsonObject reply = replies.front();
    // Every one of the seven members is a string, including the port and the timestamp.
    EXPECT_EQ(reply.size(), 7);
    for (const auto& key : reply.keys()) {
        EXPECT_TRUE(reply.value(key).isString()) << key.toStdString();
    }
    EXPECT_EQ(reply.value(QStringLiteral("protocol")).toString(), QStringLiteral("tarnovelle-discovery-v1"));
    EXPECT_FALSE(reply.value(QStringLiteral("name")).toString().isEmpty());
    EXPECT_EQ(reply.value(QStringLiteral("ip")).toString(), QStringLiteral("192.168.1.5"));
    EXPECT_EQ(reply.value(QStringLiteral("port")).toString(), QStringLiteral("8080"));
    EXPECT_EQ(reply.value(QStringLiteral("path")).toString(), QStringLiteral("/ws"));
    // With no account stored, user_id is empty and its saved-at time is "0".
    EXPECT_EQ(reply.value(QStringLiteral("user_id")).toString(), QString());
    EXPECT_EQ(reply.value(QStringLiteral("user_id_saved_at")).toString(), QStringLiteral("0"));

    // A second start while listening only changes the announced port; stored account values and a
    // missing address show up in the next reply (over loopback the prober is on this computer, which
    // loopback reaches).
    Settings::UserID.set(QStringLiteral("U-1"));
    Settings::UserIDSavedAt.set(qint64(1700000000123));
    // The lookup now yields nothing; the probe arrived over loopback, so the reply falls back to
    // 127.0.0.1.
    address.reset();
    service->start(8081);
    replies = exchange({"TARNOVELLE_DISCOVER_V1"});
    ASSERT_EQ(replies.size(), 1u);
    reply = replies.front();
    EXPECT_EQ(reply.value(QStringLiteral("port")).toString(), QStringLiteral("8081"));
    EXPECT_EQ(reply.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(reply.value(QStringLiteral("user_id")).toString(), QStringLiteral("U-1"));
    EXPECT_EQ(reply.value(QStringLiteral("user_id_saved_at")).toString(), QStringLiteral("1700000000123"));
}

TEST_F(DiscoveryTest, AProbeIsAnsweredWithTheAddressOnItsOwnNetwork)
{
    // The answers that do not depend on this machine's interfaces; those on a LAN interface are shown in
    // a network namespace of the server controller's tests.
    auto service = make();
    // The loopback interface index, passed below as the interface a probe arrived on.
    const int lo = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    ASSERT_GT(lo, 0);
    const QString lan = QStringLiteral("192.168.1.5");
    const QString loopback = QStringLiteral("127.0.0.1");
    struct Case {
        const char* name;
        QHostAddress destination;
        int interfaceIndex;
        std::optional<QString> lookup;
        std::optional<QString> answer;
    };
    // Each case gives the probe's destination and arrival interface, what the lookup returns and
    // the expected answer; with neither a known arrival nor a LAN address the result is nullopt,
    // meaning no reply.
    for (const Case& c : std::vector<Case>{
             {"over loopback: the LAN address", QHostAddress(loopback), lo, lan, lan},
             {"over loopback without a LAN address: loopback", QHostAddress(loopback), lo, std::nullopt, loopback},
             {"a broadcast over loopback", QHostAddress(QHostAddress::Broadcast), lo, std::nullopt, loopback},
             {"arrival unknown: the LAN address", QHostAddress(), 0, lan, lan},
             {"arrival unknown without a LAN address: no answer", QHostAddress(), 0, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        address = c.lookup;
        // Dropped before each case so the lookup set just above is consulted rather than an
        // earlier cached reply.
        service->invalidateReply();
        EXPECT_EQ(service->answerAddress({c.destination, c.interfaceIndex, QHostAddress(QStringLiteral("10.0.0.2"))}), c.answer);
    }
}

TEST_F(DiscoveryTest, NothingAnswersBeforeStartOrAfterStop)
{
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    auto service = make();
    // Before start nothing is bound to the port: the 250 ms window stays empty.
    EXPECT_TRUE(exchange({"TARNOVELLE_DISCOVER_V1"}, 0).empty());
    service->start(8080);
    EXPECT_EQ(exchange({"TARNOVELLE_DISCOVER_V1"}).size(), 1u);
    service->stop();
    EXPECT_FALSE(service->isListening());
    EXPECT_TRUE(exchange({"TARNOVELLE_DISCOVER_V1"}, 0).empty());
    service->start(8080);
    EXPECT_EQ(exchange({"TARNOVELLE_DISCOVER_V1"}).size(), 1u);
}

TEST_F(DiscoveryTest, AHeldPortRaisesOneAlertAndIsTriedAgain)
{
    auto holder = std::make_unique<QUdpSocket>();
    // DontShareAddress keeps the service from binding the same port, so its start fails.
    ASSERT_TRUE(holder->bind(QHostAddress(QHostAddress::AnyIPv4), config.port, QAbstractSocket::DontShareAddress));
    auto service = make();
    service->start(8080);
    EXPECT_FALSE(service->isListening());
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.front(), QStringLiteral("发现端口 %1 被占用，可能有其他程序正在使用该端口。请关闭冲突程序后重试。").arg(config.port));
    // About three 100 ms retry periods pass, and the alert is still raised only once.
    waitFor([] { return false; }, 350); // several retry periods: still one alert
    EXPECT_EQ(alerts.size(), 1);

    // Releasing the port lets the next retry bind it.
    holder.reset();
    ASSERT_TRUE(waitFor([&] { return service->isListening(); }));
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    EXPECT_EQ(exchange({"TARNOVELLE_DISCOVER_V1"}).size(), 1u);
}

TEST_F(DiscoveryTest, RepliesAreRateLimitedPerSenderAndInAllAndSummarisedInOneLine)
{
    // At 0.001 replies per second the allowances barely refill during the test, so the bursts
    // decide: 3 per sender and 5 in all.
    config.addressBurst = 3;
    config.repliesPerSecondPerAddress = 0.001;
    config.burst = 5;
    config.repliesPerSecond = 0.001;
    config.dropSummaryInterval = Ms{50};
    // Distinct loopback addresses make the two sockets count as separate senders.
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    test::LogCapture log;
    auto service = make();
    service->start(8080);
    const QByteArray probe = "TARNOVELLE_DISCOVER_V1";

    // Five probes from one sender: its burst of 3 is answered and 2 are dropped, leaving 2 of the
    // overall 5.
    EXPECT_EQ(exchange({probe, probe, probe, probe, probe}, 3).size(), 3u);
    // Another sender has an allowance of its own, within what is left of the one for all.
    for (int i = 0; i < 5; ++i) {
        other.writeDatagram(probe, QHostAddress::LocalHost, config.port);
    }
    int otherReplies = 0;
    // The predicate never holds, so all replies arriving within 300 ms are counted.
    waitFor([&] {
        while (other.hasPendingDatagrams()) {
            other.receiveDatagram();
            ++otherReplies;
        }
        return false;
    }, 300);
    // The other sender has 3 of its own but only 2 remain overall, so 2 replies and 3 drops.
    EXPECT_EQ(otherReplies, 2);

    // Unanswered probes are summed up, never logged one by one.
    const QRegularExpression summary(QStringLiteral("^最近有 (\\d+) 个发现探测超出频率限制，未回复（来源 (\\d+) 个）$"));
    int unanswered = 0;
    // Every message from the discovery service must be a summary line; the counts add up to 2 + 3
    // = 5 dropped probes.
    ASSERT_TRUE(waitFor([&] {
        unanswered = 0;
        for (const QString& m : log.messages(QStringLiteral("发现服务"))) {
            const auto match = summary.match(m);
            EXPECT_TRUE(match.hasMatch()) << m.toStdString();
            unanswered += match.captured(1).toInt();
        }
        return unanswered == 5;
    })) << unanswered;
}

TEST_F(DiscoveryTest, TheReplyIsBuiltOnceUntilItMayHaveChanged)
{
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    // A minute-long cache outlasts the test, so only explicit invalidation or a new start rebuilds
    // the reply.
    config.replyCacheTime = Ms{60000};
    auto service = make();
    service->start(8080);
    const QByteArray probe = "TARNOVELLE_DISCOVER_V1";
    EXPECT_EQ(exchange({probe, probe, probe, probe}, 4).size(), 4u);
    // Four probes, one reply build, hence one address lookup.
    EXPECT_EQ(lookups, 1);

    // A network change (the link invalidates the reply) or a new start shows at once.
    address = QStringLiteral("10.0.0.9");
    service->invalidateReply();
    auto replies = exchange({probe});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().value(QStringLiteral("ip")).toString(), QStringLiteral("10.0.0.9"));
    service->start(8090);
    replies = exchange({probe});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().value(QStringLiteral("port")).toString(), QStringLiteral("8090"));
    // One lookup for the first build, one after invalidateReply and one after the new start.
    EXPECT_EQ(lookups, 3);
}
