/*
 * Drives the QR sign-in flow of AccountTest against the fake service: ticket fetch, status
 * polling, scan, confirmation, cancel, expiry and token exchange. Results are checked through the
 * account state's observable values and the requests the fake recorded. Replies can be scripted
 * per path with enqueue, optionally delayed, and unscripted polls answer from the fake's own
 * ticket state. Where arrival order cannot be trusted, request order is read from the request
 * logger's printed text instead.
 */
#include "account_fixture.h"
#include "support/log_capture.h"

#include <QJsonDocument>

using namespace tn;
using namespace tn::test;

namespace {
const QString kTicket = QStringLiteral("/api/v1/auth/qr/ticket");
const QString kCancel = QStringLiteral("/api/v1/auth/qr/cancel");
const QString kExchange = QStringLiteral("/api/v1/auth/qr/exchange");

// The id goes into the path, so ticket T1 polls /api/v1/auth/qr/ticket/T1/status.
QString statusPath(const QString& id)
{
    return QStringLiteral("/api/v1/auth/qr/ticket/") + id + QStringLiteral("/status");
}

// Turns recorded requests into "METHOD path" strings, so whole request sequences compare as lists.
QStringList paths(const QList<RecordedRequest>& requests)
{
    QStringList out;
    for (const auto& r : requests) {
        out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path();
    }
    return out;
}
} // namespace

class QRSignInTest : public AccountTest {};

TEST_F(QRSignInTest, ScanConfirmAndExchangeSignTheUserIn)
{
    makeAccount();
    // nextTicketIds hands out ids in order, one for each ticket request.
    fake.nextTicketIds = {QStringLiteral("T1")};
    fake.nextToken = QStringLiteral("tok-T1");
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Pending; }));

    const QJsonObject payload = QJsonDocument::fromJson(state().qrCodePayload.get()->toUtf8()).object();
    EXPECT_EQ(payload, (QJsonObject{{"type", "tarnovelle-auth"}, {"ticket_id", "T1"}, {"ip", "10.0.0.5"}, {"port", 8081}}));
    EXPECT_FALSE(state().qrCodePayload.get()->contains(' '));
    EXPECT_EQ(state().latestTicketId, QStringLiteral("T1"));

    ASSERT_TRUE(fake.scanTicket(QStringLiteral("T1"), QStringLiteral("https://a/x.png"), QStringLiteral("Ann")));
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Scanned; }));
    EXPECT_TRUE(state().shouldShowQRCancelButton.get());
    EXPECT_EQ(state().qrScannedNickname.get(), "Ann");

    // The confirmation carries no profile: what the scan showed stays.
    fake.setTicketStatus(QStringLiteral("T1"), FakeService::Confirmed);
    // The scripted reply takes precedence over the fake's own confirmed answer for one poll. Its
    // empty avatar and nickname check that empty fields do not overwrite what the scan set.
    fake.enqueue("GET", statusPath("T1"), FakeReply::json({{"status", 3}, {"avatar", ""}, {"nickname", ""}}));
    ASSERT_TRUE(waitFor([&] { return state().isLoggedIn.get(); }));
    EXPECT_EQ(state().qrScannedNickname.get(), "Ann");
    EXPECT_EQ(state().qrScannedAvatarURL.get(), "https://a/x.png");
    EXPECT_FALSE(state().shouldShowQRCancelButton.get());

    EXPECT_EQ(SecretStore::shared().read(Settings::AccessToken.key()), QStringLiteral("tok-T1"));
    EXPECT_EQ(setting(Settings::TicketID), QStringLiteral("T1"));
    // The wait covers the address report being sent before the request log is read. Reading the
    // log earlier could miss the final request.
    ASSERT_TRUE(waitFor([&] { return fake.count("/api/v1/user/desktop_attributes") == 1 && host.discoveryUpdates >= 2; }));
    // After the exchange: profile, then the address report; then the gateway.
    QStringList after = paths(fake.requests());
    // The log is cut at the exchange, and the status polls interleaved with it are dropped,
    // leaving only the sign-in sequence.
    after = after.mid(after.indexOf("POST " + kExchange));
    after.removeAll("GET " + statusPath("T1"));
    EXPECT_EQ(after, (QStringList{"POST " + kExchange, "GET /api/v1/user", "POST /api/v1/user/desktop_attributes"}));
    EXPECT_EQ(fake.reportedAttributes, QStringList{"10.0.0.5:8081"});
    EXPECT_EQ(gateway->calls, QStringList{"connect"});
    EXPECT_EQ(state().savedUserNickname.get(), fake.profile.nickname);
    EXPECT_EQ(state().qrStatusRefreshCountdown.get(), 0.0);
    EXPECT_FALSE(flow().isPolling());

    // The count can stay unchanged over 150 ms only if no further status request is scheduled.
    const int statusCalls = fake.count(statusPath("T1"));
    waitFor([] { return false; }, 150);
    EXPECT_EQ(fake.count(statusPath("T1")), statusCalls); // the poll has ended
}

TEST_F(QRSignInTest, FetchingSendsOneTicketRequestAndCancelsOnlyAnOpenTicket)
{
    makeAccount();
    fake.nextTicketIds = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    flow().fetchQRCode();
    // The second fetch comes while the first is in flight and must not send another ticket
    // request.
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Pending; }));
    EXPECT_EQ(fake.count(kTicket), 1);

    // Scanned: the old ticket is cancelled before the new one is asked for.
    fake.scanTicket(QStringLiteral("A"));
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Scanned; }));
    fake.clearRequests();
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().latestTicketId == QStringLiteral("B"); }));
    ASSERT_TRUE(waitFor([&] { return fake.count(kCancel) == 1; }));
    // Sent in this order (the request logger sees them leave; they may arrive in any order).
    const QByteArray printed = printedText();
    const QByteArray cancelLine = "URL: " + fake.baseUrl().toUtf8() + kCancel.toUtf8() + "\n";
    const QByteArray ticketLine = "URL: " + fake.baseUrl().toUtf8() + kTicket.toUtf8() + "\n";
    ASSERT_GE(printed.lastIndexOf(cancelLine), 0);
    // lastIndexOf takes the latest of each line, because the first fetch also printed a ticket
    // URL. The cancel must come before the ticket request that produced B.
    EXPECT_LT(printed.lastIndexOf(cancelLine), printed.lastIndexOf(ticketLine));
    EXPECT_EQ(fake.requestsTo(kCancel).first().json().value("ticket_id").toString(), "A");

    // Expired (notFound): no cancel.
    fake.setTicketStatus(QStringLiteral("B"), FakeService::NotFound);
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::NotFound; }));
    EXPECT_TRUE(state().shouldShowFetchQRButton.get());
    EXPECT_FALSE(state().qrCodePayload.get().has_value());
    EXPECT_EQ(flow().qrExpiredMessage.get(), QStringLiteral("二维码已失效，请点击刷新后重新扫码"));
    fake.clearRequests();
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().latestTicketId == QStringLiteral("C"); }));
    // An expired ticket is not cancelled before the next one is fetched.
    EXPECT_EQ(fake.count(kCancel), 0);
    EXPECT_FALSE(flow().qrExpiredMessage.get().has_value());
}

TEST_F(QRSignInTest, StatusesOutsideTheRangeKeepPollingWithButtonsHidden)
{
    makeAccount();
    fake.nextTicketIds = {QStringLiteral("S")};
    // The four scripted answers are used in order, one per GET. The fifth poll falls back to the
    // fake, whose ticket is still pending.
    fake.enqueue("GET", statusPath("S"), FakeReply::json({{"status", 2}}));
    fake.enqueue("GET", statusPath("S"), FakeReply::json({{"status", 7}}));
    fake.enqueue("GET", statusPath("S"), FakeReply::json({{"status", -1}}));
    fake.enqueue("GET", statusPath("S"), FakeReply::text("not json"));
    std::vector<bool> cancelShown;
    // Every change of the cancel-button flag is recorded for as long as sub is alive.
    auto sub = state().shouldShowQRCancelButton.subscribeChanges([&](const bool& v) { cancelShown.push_back(v); });
    flow().fetchQRCode();
    // The fifth answer comes from the fake's ticket state: pending.
    ASSERT_TRUE(waitFor([&] {
        return fake.count(statusPath("S")) >= 5 && state().qrTicketStatus.get() == QRTicketStatus::Pending;
    }));
    EXPECT_TRUE(flow().isPolling());
    ASSERT_GE(cancelShown.size(), 5u);
    // fetch, scanned, 7, -1, not JSON
    EXPECT_EQ(std::vector<bool>(cancelShown.begin(), cancelShown.begin() + 5),
              (std::vector<bool>{false, true, false, false, false}));
    // The refresh tick advances at least once per status answer, including the unrecognised ones.
    EXPECT_GE(state().qrStatusRefreshTick.get(), 5);
}

TEST_F(QRSignInTest, APendingTicketExpiresAfterTheLimitWithACancelAndTheCountdownRunsDown)
{
    makeAccount(fastTiming(Ms{200}));
    fake.nextTicketIds = {QStringLiteral("E")};
    std::vector<double> countdown;
    auto sub = state().qrStatusRefreshCountdown.subscribeChanges([&](const double& v) { countdown.push_back(v); });
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::NotFound; }));

    EXPECT_TRUE(state().shouldShowFetchQRButton.get());
    EXPECT_FALSE(state().qrCodePayload.get().has_value());
    // Expiry clears the ticket id as well, so a later cancel has nothing to send.
    EXPECT_FALSE(state().latestTicketId.has_value());
    ASSERT_TRUE(waitFor([&] { return fake.count(kCancel) == 1; }));
    EXPECT_EQ(fake.requestsTo(kCancel).first().json().value("ticket_id").toString(), "E");
    EXPECT_EQ(state().qrStatusRefreshCountdown.get(), 0.0);
    EXPECT_FALSE(flow().isPolling());

    // One full cycle: 2.0, 1.9, …, 0.1.
    const auto start = std::find(countdown.begin(), countdown.end(), 2.0);
    ASSERT_NE(start, countdown.end());
    ASSERT_GE(countdown.end() - start, 20);
    for (int k = 0; k < 20; ++k) {
        // k = 0 expects 2.0 and k = 19 expects 0.1. DOUBLE_EQ tolerates the rounding of tenths.
        EXPECT_DOUBLE_EQ(start[k], (20 - k) / 10.0);
    }
}

TEST_F(QRSignInTest, FailuresShowTheirTexts)
{
    makeAccount();
    // The ticket request fails: the network text, no code, no poll.
    fake.enqueue("POST", kTicket, FakeReply::text(R"({"error":"down"})", 503));
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().isNetErrorMessage.get().has_value(); }));
    EXPECT_EQ(state().isNetErrorMessage.get(), QStringLiteral("当前网络不可用"));
    EXPECT_FALSE(state().qrCodePayload.get().has_value());
    EXPECT_FALSE(state().isFetchingQRCode.get());
    EXPECT_FALSE(flow().isPolling());

    // Nothing to cancel or exchange.
    flow().cancelQRCode();
    EXPECT_EQ(state().runtimeAlertMessage.get(), QStringLiteral("请先点击 authQrTicket 获取 ticket_id"));

    // The exchange fails: the alert, still signed out, the code stays confirmed.
    fake.nextTicketIds = {QStringLiteral("X")};
    // The exchange alert carries the HTTP status and the raw body of the failed reply.
    fake.enqueue("POST", kExchange, FakeReply::text(R"({"msg":"expired"})", 500));
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Pending; }));
    fake.confirmTicket(QStringLiteral("X"));
    // The wait ends when the earlier alert is replaced, which happens only once the confirmation
    // has led to a failed exchange.
    ASSERT_TRUE(waitFor([&] { return state().runtimeAlertMessage.get() != QStringLiteral("请先点击 authQrTicket 获取 ticket_id"); }));
    EXPECT_EQ(state().runtimeAlertMessage.get(), QStringLiteral("兑换失败：请求失败(status=500) body={\"msg\":\"expired\"}"));
    EXPECT_FALSE(state().isLoggedIn.get());
    EXPECT_EQ(state().qrTicketStatus.get(), QRTicketStatus::Confirmed);
    EXPECT_FALSE(state().isExchangingToken.get());
}

TEST_F(QRSignInTest, CancelResetsTheShownStateAndThePollGoesOn)
{
    makeAccount();
    fake.nextTicketIds = {QStringLiteral("C1")};
    flow().fetchQRCode();
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Pending; }));
    fake.scanTicket(QStringLiteral("C1"));
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Scanned; }));
    // The 50 ms delay keeps the first cancel in flight, so the second call finds one already
    // running.
    fake.enqueue("POST", kCancel, FakeReply::text("{}").after(50));
    std::vector<QRTicketStatus> seen;
    auto sub = state().qrTicketStatus.subscribeChanges([&](const QRTicketStatus& s) { seen.push_back(s); });
    flow().cancelQRCode();
    flow().cancelQRCode(); // one cancel in flight at a time
    // isCancellingQRCode is set inside the call itself, before any reply arrives.
    EXPECT_TRUE(state().isCancellingQRCode.get());
    ASSERT_TRUE(waitFor([&] { return !state().isCancellingQRCode.get(); }));
    // At some point the shown status is reset to Unspecified, even though the poll later shows
    // Scanned again.
    EXPECT_NE(std::find(seen.begin(), seen.end(), QRTicketStatus::Unspecified), seen.end());
    EXPECT_EQ(fake.count(kCancel), 1);
    // Cancelling leaves the poll running (the scripted cancel left the ticket scanned at the fake), and
    // the next answer shows the ticket again.
    EXPECT_TRUE(flow().isPolling());
    ASSERT_TRUE(waitFor([&] { return state().qrTicketStatus.get() == QRTicketStatus::Scanned; }));
}

TEST_F(QRSignInTest, AStaleAnswerOfAReplacedTicketIsDropped)
{
    // The old ticket's status answer is delayed past a refresh; whatever it says, the new code stays.
    for (const int oldStatus : {FakeService::NotFound, FakeService::Confirmed}) {
        SCOPED_TRACE(oldStatus);
        makeAccount();
        fake.clearRequests();
        const QString oldId = QStringLiteral("OLD%1").arg(oldStatus);
        const QString newId = QStringLiteral("NEW%1").arg(oldStatus);
        fake.nextTicketIds = {oldId, newId};
        // The old ticket's status reply is held back 300 ms, so it arrives after the second fetch
        // has replaced the ticket.
        fake.enqueue("GET", statusPath(oldId), FakeReply::json({{"status", oldStatus}}).after(300));
        flow().fetchQRCode();
        ASSERT_TRUE(waitFor([&] { return fake.count(statusPath(oldId)) == 1; }));
        flow().fetchQRCode();
        ASSERT_TRUE(waitFor([&] { return state().latestTicketId == newId; }));
        // The 500 ms wait makes sure the delayed answer has arrived before anything is checked.
        waitFor([] { return false; }, 500); // the old answer arrives meanwhile

        EXPECT_EQ(state().latestTicketId, newId);
        EXPECT_EQ(state().qrTicketStatus.get(), QRTicketStatus::Pending);
        ASSERT_TRUE(state().qrCodePayload.get().has_value());
        EXPECT_TRUE(state().qrCodePayload.get()->contains(newId));
        // Even a stale Confirmed must not start an exchange.
        EXPECT_EQ(fake.count(kExchange), 0);
        EXPECT_TRUE(state().runtimeAlertMessage.get() == std::nullopt);
        // The old ticket got only its one status request; polling moved to the new ticket.
        EXPECT_EQ(fake.count(statusPath(oldId)), 1);
        // Polling is stopped so it does not run on into the next round of the loop.
        flow().stopQRStatusPolling();
    }
}
