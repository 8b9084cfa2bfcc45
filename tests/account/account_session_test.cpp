/*
 * Exercises the account session from the outside: the profile readers, restoring what was stored,
 * sign-in and logout, the address report to the service, gateway kicks and phone reachability.
 * Each fixture test builds an Account over FakeAccountHost, a FakeGateway and FakeService, drives
 * it through session() or the QR flow, then polls state, settings or the service's recorded
 * requests with waitFor. Where report timing matters, a FakeScheduler is handed in through
 * AddressReportPacing, so a queued or retried report leaves only when clock.advance reaches its
 * time, independent of the wall clock.
 */
#include "account_fixture.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"

using namespace tn;
using namespace tn::test;

namespace {
// The path the address report is POSTed to; tests count requests to it and queue replies for it
// with fake.enqueue.
const QString kAttributes = QStringLiteral("/api/v1/user/desktop_attributes");
// The profile path fetched after sign-in; a reply queued here is used instead of the profile the
// fake builds from fake.profile.
const QString kUser = QStringLiteral("/api/v1/user");
} // namespace

// Adds nothing to AccountTest; it only gives these tests their own suite name.
class AccountSessionTest : public AccountTest {};

// Each row is one response body and what the four readers should return, std::nullopt meaning no
// value. The rows pin these rules: nickname and avatar are trimmed but the region is kept as sent;
// empty or blank strings count as absent; a non-string avatar falls back to avatar_url, headimgurl
// or profile_image, while an empty avatar string gives no value even with avatar_url present; a
// numeric id comes back as text, and 9007199254740993 (above 2^53) must come back exactly, so it
// cannot pass through a double; a boolean id, an id nested under "data", a non-object user and
// non-JSON give nothing.
TEST(AccountProfile, ReadersFollowTheProfileRules)
{
    struct Case {
        const char* body;
        std::optional<QString> id, nickname, avatar, region;
    };
    const Case cases[] = {
        {R"({"user":{"user_id":42,"nickname":"  Ann \n","avatar":" https://a/1.png ","data_region":"eu"}})", "42", "Ann",
         "https://a/1.png", "eu"},
        {R"({"user":{"user_id":"","nickname":"   ","avatar":"","avatar_url":"https://a/2.png"}})", {}, {}, {}, {}},
        {R"({"user":{"user_id":"u-7","avatar":5,"avatar_url":" https://a/3.png"}})", "u-7", {}, "https://a/3.png", {}},
        {R"({"user":{"user_id":9007199254740993,"headimgurl":"h","data_region":" x "}})", "9007199254740993", {}, "h",
         " x "},
        {R"({"user":{"user_id":1.5,"profile_image":"p"}})", "1.5", {}, "p", {}},
        {R"({"user":{"user_id":true,"nickname":7,"data_region":""}})", {}, {}, {}, {}},
        {R"({"data":{"user":{"user_id":"1"}}})", {}, {}, {}, {}},
        {R"({"user":"nobody"})", {}, {}, {}, {}},
        {"not json", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const QString body = QString::fromUtf8(c.body);
        // The body is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(AccountSession::parseUserID(body), c.id) << c.body;
        EXPECT_EQ(AccountSession::parseUserNickname(body), c.nickname) << c.body;
        EXPECT_EQ(AccountSession::parseUserAvatarURL(body), c.avatar) << c.body;
        EXPECT_EQ(AccountSession::parseUserRegion(body), c.region) << c.body;
    }
}

// Three stored tokens: none, an empty one and a real one. Only the non-empty token signs in, while
// latestAuthToken mirrors exactly what was written, empty string included. The ticket id and
// nickname are restored whatever the token.
TEST_F(AccountSessionTest, TheStoredAccountIsRestored)
{
    const std::pair<std::optional<QString>, bool> cases[] = {{std::nullopt, false}, {QString(), false}, {"tok", true}};
    for (const auto& [token, loggedIn] : cases) {
        if (token) {
            storeToken(*token);
        }
        Settings::TicketID.set("T-old");
        Settings::UserNickname.set("Bo");
        // Each row builds a new Account, which reads the stored values in its constructor; the
        // settings store is shared across rows.
        makeAccount();
        EXPECT_EQ(state().isLoggedIn.get(), loggedIn);
        EXPECT_EQ(state().latestAuthToken, token);
        EXPECT_EQ(state().latestTicketId, QStringLiteral("T-old"));
        EXPECT_EQ(state().savedUserNickname.get(), "Bo");
    }
    // A ticket id stored as an empty string reads back as no ticket id.
    Settings::TicketID.set("");
    EXPECT_FALSE(AccountSession::storedTicketID());
}

TEST_F(AccountSessionTest, SignInStoresTheProfileAndLogoutClearsEverything)
{
    makeAccount();
    fake.profile.userId = 42;
    // The region given to ServiceClient before sign-in is the one kept when the profile carries
    // none.
    ServiceClient::setAuthRegion(QStringLiteral("from-header"));
    fake.profile.dataRegion.clear(); // no region in the profile: the earlier one stays
    signInThroughQR();
    ASSERT_TRUE(waitFor([&] { return setting(Settings::UserID) == QStringLiteral("42"); }));
    // UserIDSavedAt holds seconds since the epoch; the bound only checks that a real current time
    // was written, not zero.
    EXPECT_GT(Settings::UserIDSavedAt.stored().value_or(0), 1600000000);
    EXPECT_EQ(setting(Settings::UserNickname), fake.profile.nickname);
    EXPECT_EQ(setting(Settings::UserAvatarURL), fake.profile.avatar);
    EXPECT_EQ(setting(Settings::Region), QStringLiteral("from-header"));
    EXPECT_FALSE(state().isFetchingUser.get());
    // Recorded before logout so the wait at the end can ask for exactly one more discovery update.
    const int discoveryBefore = host.discoveryUpdates;

    // An alert is set so that logout can be seen clearing it.
    state().runtimeAlertMessage.set(QStringLiteral("some alert"));
    session().logout();
    EXPECT_FALSE(state().isLoggedIn.get());
    // The sign-in connected the gateway once, and logout disconnected it with the logout reason.
    EXPECT_EQ(gateway->calls, (QStringList{"connect", "disconnect(logout)"}));
    EXPECT_EQ(host.disconnectCount, 1);
    EXPECT_FALSE(state().latestAuthToken);
    EXPECT_FALSE(state().latestTicketId);
    EXPECT_EQ(state().qrTicketStatus.get(), QRTicketStatus::Unspecified);
    EXPECT_EQ(state().savedUserNickname.get(), "");
    EXPECT_FALSE(state().runtimeAlertMessage.get().has_value());
    // The user id is kept as an empty string, unlike the keys checked below, which are removed
    // outright.
    EXPECT_EQ(setting(Settings::UserID), QStringLiteral(""));
    for (const QString& key : {Settings::AccessToken.key(), Settings::TicketID.key(), Settings::UserIDSavedAt.key(),
                               Settings::UserNickname.key(), Settings::UserAvatarURL.key(), Settings::Region.key()}) {
        EXPECT_FALSE(SettingsStore::shared().contains(key)) << key.toStdString();
    }
    EXPECT_FALSE(SecretStore::shared().read(Settings::AccessToken.key()));
    // The discovery update follows logout asynchronously, so it is waited for instead of read at
    // once.
    ASSERT_TRUE(waitFor([&] { return host.discoveryUpdates == discoveryBefore + 1; }));
}

TEST_F(AccountSessionTest, AnswersThatArriveAfterLogoutChangeNothing)
{
    makeAccount();
    // Both replies are held back 200 ms, long enough for logout to come before they arrive.
    fake.enqueue("GET", kUser, FakeReply::json({{"user", QJsonObject{{"user_id", "late"}, {"nickname", "Late"}}}}).after(200));
    fake.enqueue("POST", kAttributes, FakeReply::text("{}", 401).after(200));
    // No ticket exists yet, so this confirms nothing; its result is ignored on purpose.
    fake.confirmTicket(); // nothing open yet
    signInThroughQR();
    // Both requests must already be on their way before logout, so their answers are late answers.
    ASSERT_TRUE(waitFor([&] { return fake.count(kUser) == 1 && fake.count(kAttributes) == 1; }));
    session().logout();
    // A predicate that is never true turns waitFor into a 400 ms pause that keeps processing
    // events, long enough for the delayed replies to land.
    waitFor([] { return false; }, 400);

    EXPECT_EQ(setting(Settings::UserID), QStringLiteral(""));
    EXPECT_FALSE(SettingsStore::shared().contains(Settings::UserNickname.key()));
    EXPECT_EQ(state().savedUserNickname.get(), "");
    // The late 401 from the address report must not force a logout of a session that is already
    // gone.
    EXPECT_FALSE(state().isForceLoggedOut.get());
    EXPECT_FALSE(state().isFetchingUser.get());

    // The next sign-in fetches its profile as usual.
    signInThroughQR();
    // The queued replies were used up by the first session, so this profile comes from
    // fake.profile.
    ASSERT_TRUE(waitFor([&] { return state().savedUserNickname.get() == fake.profile.nickname; }));
}

TEST_F(AccountSessionTest, TheAddressReportSendsIpAndPortAndA401ForcesLogout)
{
    makeAccount();
    LogCapture log;
    session().reportDesktopAttributes();
    processEvents();
    // A short pause during which a report, had one been sent, would have reached the service.
    waitFor([] { return false; }, 50);
    EXPECT_EQ(fake.count(kAttributes), 0); // no token: nothing sent

    storeToken(QStringLiteral("tok-R"));
    fake.validTokens.insert(QStringLiteral("tok-R"));
    // A new Account picks up the token just stored.
    makeAccount();
    session().reportDesktopAttributes();
    session().reportDesktopAttributes(QStringLiteral("1.2.3.4:9"));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 2; }));
    EXPECT_EQ(fake.reportedAttributes, (QStringList{"10.0.0.5:8081", "1.2.3.4:9"}));
    // One success line per accepted report.
    ASSERT_TRUE(waitFor([&] { return log.messages("认证").count("桌面属性上报成功") == 2; }));

    // 500: a warning only.
    fake.enqueue("POST", kAttributes, FakeReply::text("oops", 500));
    session().reportDesktopAttributes();
    ASSERT_TRUE(waitFor([&] { return log.contains("桌面属性上报失败：请求失败(status=500) body=oops"); }));
    waitFor([] { return false; }, 50);
    EXPECT_FALSE(state().isForceLoggedOut.get());

    // 401, with a body or without one: the message key is set, then the flag.
    for (const FakeReply& reply : {FakeReply::text(R"({"msg":"expired"})", 401), FakeReply::empty(401)}) {
        // The flag is cleared and the key set to another value, so each pass sees the key written
        // anew.
        state().isForceLoggedOut.set(false);
        state().forceLogoutMessageKey.set(QStringLiteral("other"));
        QString keyWhenRaised;
        // The subscriber reads the key at the moment the flag turns true, which proves the key is
        // written before the flag.
        auto sub = state().isForceLoggedOut.subscribeChanges([&](const bool& on) {
            if (on) {
                keyWhenRaised = state().forceLogoutMessageKey.get();
            }
        });
        fake.enqueue("POST", kAttributes, reply);
        session().reportDesktopAttributes();
        ASSERT_TRUE(waitFor([&] { return state().isForceLoggedOut.get(); }));
        EXPECT_EQ(keyWhenRaised, "登录已过期，请重新登录");
    }
}

TEST_F(AccountSessionTest, TheReportWaitsForAnAddressAPhoneCanReachAndIsNotRepeated)
{
    storeToken(QStringLiteral("tok-D"));
    fake.validTokens.insert(QStringLiteral("tok-D"));
    makeAccount();
    LogCapture log;
    struct Step {
        const char* name;
        QString ip;
        std::optional<FakeReply> reply; // the service's answer, when not the usual one
        int requests;                   // requests sent so far
        QStringList accepted;           // reports the service accepted so far
    };
    // Every accepted report is the address plus this port.
    const QString port = QStringLiteral(":8081");
    // Each step gives the running totals after it. Loopback and an empty address send nothing; the
    // same address again is not resent because the service already has it; a report that got a 500
    // is not counted as accepted, so the same address goes again on the next call.
    const std::vector<Step> steps = {
        {"loopback stands in for no address", QStringLiteral("127.0.0.1"), std::nullopt, 0, {}},
        {"no address at all", QString(), std::nullopt, 0, {}},
        {"an address appears", QStringLiteral("10.0.0.5"), std::nullopt, 1, {"10.0.0.5" + port}},
        {"the same again, as after a phone's disconnect", QStringLiteral("10.0.0.5"), std::nullopt, 1, {"10.0.0.5" + port}},
        {"a new address", QStringLiteral("10.0.0.6"), std::nullopt, 2, {"10.0.0.5" + port, "10.0.0.6" + port}},
        {"a failed report", QStringLiteral("10.0.0.7"), FakeReply::text("oops", 500), 3, {"10.0.0.5" + port, "10.0.0.6" + port}},
        {"is sent again", QStringLiteral("10.0.0.7"), std::nullopt, 4,
         {"10.0.0.5" + port, "10.0.0.6" + port, "10.0.0.7" + port}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        host.ip = step.ip;
        if (step.reply) {
            fake.enqueue("POST", kAttributes, *step.reply);
        }
        session().reportDesktopAttributes();
        // This wait may time out without failing; the two checks after the pause decide.
        waitFor([&] { return fake.count(kAttributes) == step.requests && fake.reportedAttributes == step.accepted; }, 2000);
        // A short pause to catch any request beyond the expected count.
        waitFor([] { return false; }, 30); // and nothing more
        EXPECT_EQ(fake.count(kAttributes), step.requests);
        EXPECT_EQ(fake.reportedAttributes, step.accepted);
    }
    // The two steps without a usable address each log the same line.
    EXPECT_EQ(log.messages(QStringLiteral("认证")).count(QStringLiteral("暂无可用的局域网地址，不上报桌面属性")), 2);

    // A new session tells the service afresh.
    session().signIn(QStringLiteral("tok-D"), QStringLiteral("T-2"));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 4; }));
    EXPECT_EQ(fake.reportedAttributes.last(), "10.0.0.7" + port);
}

TEST_F(AccountSessionTest, AddressReportsGoOneAtATimeNoFasterThanTheIntervalAndTheLatestWins)
{
    storeToken(QStringLiteral("tok-P"));
    fake.validTokens.insert(QStringLiteral("tok-P"));
    // FakeScheduler times the pacing, so the 3000 ms interval passes only through clock.advance.
    FakeScheduler clock;
    account = std::make_unique<Account>(host, Account::Config{serviceConfig(), fastTiming(), AddressReportPacing{Ms{3000}, &clock}},
                                        gateway);
    LogCapture log;

    // A LAN peer that connects and disconnects a thousand times asks for a thousand reports.
    for (int i = 0; i < 1000; ++i) {
        session().reportDesktopAttributes(QStringLiteral("10.0.0.%1:8080").arg(i % 250));
    }
    ASSERT_TRUE(waitFor([&] { return log.messages(QStringLiteral("认证")).contains(QStringLiteral("桌面属性上报成功")); }));
    // Only the first request leaves at once; the other 999 wait for the interval.
    EXPECT_EQ(fake.reportedAttributes, QStringList{QStringLiteral("10.0.0.0:8080")});

    // The rest waits for the interval, then goes as one report: the latest.
    clock.advance(2999);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(fake.reportedAttributes.size(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 2; }));
    // At exactly 3000 ms the single waiting report goes, carrying the latest address; the 998 in
    // between are dropped.
    EXPECT_EQ(fake.reportedAttributes.last(), QStringLiteral("10.0.0.249:8080"));
    // Nothing is left waiting, so time alone sends no more.
    clock.advance(10000);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(fake.reportedAttributes.size(), 2);

    // A report asked for long after the last one leaves at once; logout drops one still waiting.
    session().reportDesktopAttributes(QStringLiteral("1.1.1.1:1"));
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes.size() == 3; }));
    session().reportDesktopAttributes(QStringLiteral("2.2.2.2:2"));
    session().logout();
    clock.advance(10000);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(fake.reportedAttributes.size(), 3);
}

TEST_F(AccountSessionTest, AFailedReportIsTriedAgainWithAGrowingPauseUntilTheServiceHasIt)
{
    storeToken(QStringLiteral("tok-F"));
    fake.validTokens.insert(QStringLiteral("tok-F"));
    FakeScheduler clock;
    account = std::make_unique<Account>(
        host, Account::Config{serviceConfig(), fastTiming(), AddressReportPacing{Ms{3000}, &clock, Ms{2000}, Ms{60000}}},
        gateway);
    LogCapture log;
    for (int i = 0; i < 7; ++i) {
        // Seven failures alternating 503 (even i) and 500; the eighth try gets the usual reply and
        // succeeds.
        fake.enqueue("POST", kAttributes, FakeReply::text("busy", i % 2 ? 500 : 503));
    }
    session().reportDesktopAttributes();
    // The pause doubles from 2 s to a minute; the first retry still keeps 3 s from the first try.
    const qint64 tries[] = {0, 3000, 7000, 15000, 31000, 63000, 123000, 183000};
    qint64 now = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (tries[i] > now) {
            // Advance to one millisecond before the try is due and check it has not gone, then
            // give the last millisecond; try 0 is at time 0 and skips this.
            clock.advance(tries[i] - 1 - now);
            waitFor([] { return false; }, 30);
            EXPECT_EQ(fake.count(kAttributes), i); // not before its time
            clock.advance(1);
            now = tries[i];
        }
        ASSERT_TRUE(waitFor([&] { return fake.count(kAttributes) == i + 1; }));
        if (i < 7) {
            ASSERT_TRUE(waitFor([&] { return log.messages("认证").filter("桌面属性将在").size() == i + 1; }));
            EXPECT_EQ(log.messages("认证").filter("桌面属性将在").last(),
                      QStringLiteral("桌面属性将在 %1 秒后重新上报").arg(std::min(2 << i, 60)));
        }
    }
    ASSERT_TRUE(waitFor([&] { return fake.reportedAttributes == QStringList{"10.0.0.5:8081"}; }));
    clock.advance(600000);
    waitFor([] { return false; }, 50);
    // After the success no retry remains, however far time moves.
    EXPECT_EQ(fake.count(kAttributes), 8); // the service has it: no more tries

    // A 401 is a sign-out, never tried again.
    fake.enqueue("POST", kAttributes, FakeReply::empty(401));
    session().reportDesktopAttributes(QStringLiteral("10.0.0.6:8081"));
    ASSERT_TRUE(waitFor([&] { return state().isForceLoggedOut.get(); }));
    clock.advance(600000);
    waitFor([] { return false; }, 50);
    // The 401 ends in a forced logout and is never retried: exactly one more request.
    EXPECT_EQ(fake.count(kAttributes), 9);
}

TEST_F(AccountSessionTest, AReportRefusedWhileTheServiceIsAwayReachesItWhenTheGatewayConnects)
{
    // The service is away: its port refuses connections.
    const quint16 port = fake.port();
    ServiceClient::Config config = serviceConfig();
    auto away = std::make_unique<FakeService>();
    ASSERT_TRUE(away->listen());
    config.baseUrl = QUrl(away->baseUrl());
    const quint16 awayPort = away->port();
    away.reset();
    // The port must differ from the main fake's, or the report would be accepted there.
    ASSERT_NE(awayPort, port);

    storeToken(QStringLiteral("tok-G"));
    FakeScheduler clock;
    account = std::make_unique<Account>(host, Account::Config{config, fastTiming(), AddressReportPacing{Ms{3000}, &clock}},
                                        gateway);
    LogCapture log;
    session().reportDesktopAttributes();
    // The refused connection is a failure that schedules a retry after 2 s.
    ASSERT_TRUE(waitFor([&] { return log.messages("认证").count("桌面属性将在 2 秒后重新上报") == 1; }));
    EXPECT_TRUE(log.containsPrefix("桌面属性上报失败："));
    // The retry is held to the 3000 ms interval from the first try; it fails again and the pause
    // doubles to 4 s.
    clock.advance(3000);
    ASSERT_TRUE(waitFor([&] { return log.messages("认证").count("桌面属性将在 4 秒后重新上报") == 1; }));

    // Meanwhile the desktop moved, and the service came back on its port.
    host.ip = QStringLiteral("10.0.0.9");
    FakeService back;
    // The service returns on the port the account was configured with.
    ASSERT_TRUE(back.listen(awayPort));
    back.validTokens.insert(QStringLiteral("tok-G"));
    // The failed retry went at 3000, so the next is due at 7000; at 6500 nothing has been sent.
    clock.advance(3500); // before the next retry is due, the gateway connects: the report goes at once
    waitFor([] { return false; }, 30);
    EXPECT_EQ(back.count(kAttributes), 0);
    // The gateway connecting sends the waiting report at once, with the address as it is now.
    gateway->connectedHook();
    ASSERT_TRUE(waitFor([&] { return back.reportedAttributes == QStringList{"10.0.0.9:8081"}; }));
    clock.advance(600000);
    waitFor([] { return false; }, 50);
    // The retry that was scheduled does not send the address again.
    EXPECT_EQ(back.count(kAttributes), 1);

    // A sign-out ends the retries.
    back.enqueue("POST", kAttributes, FakeReply::text("busy", 503));
    host.ip = QStringLiteral("10.0.0.10");
    session().reportDesktopAttributes();
    ASSERT_TRUE(waitFor([&] { return log.messages("认证").count("桌面属性将在 2 秒后重新上报") == 2; }));
    session().logout();
    clock.advance(600000);
    gateway->connectedHook();
    waitFor([] { return false; }, 50);
    // Neither time nor a gateway connect sends anything after logout.
    EXPECT_EQ(back.count(kAttributes), 2);
}

TEST_F(AccountSessionTest, AReportAcceptedForTheEndedSessionDoesNotStandForTheNewOne)
{
    storeToken(QStringLiteral("tok-S"));
    fake.validTokens.insert(QStringLiteral("tok-S"));
    for (const bool viaLogout : {false, true}) {
        SCOPED_TRACE(viaLogout ? "logout, then sign-in" : "sign-in again");
        makeAccount();
        // The fake is shared by both passes, so its records are cleared first.
        fake.reportedAttributes.clear();
        fake.clearRequests();
        // The first session's report is still under way when the next session starts.
        fake.enqueue("POST", kAttributes, FakeReply::text("{}").after(300));
        session().reportDesktopAttributes();
        ASSERT_TRUE(waitFor([&] { return fake.count(kAttributes) == 1; }));
        if (viaLogout) {
            session().logout();
        }
        session().signIn(QStringLiteral("tok-S"), QStringLiteral("T-new"));
        ASSERT_TRUE(waitFor([&] { return fake.count(kAttributes) == 2; }));
        // The new session sends the same address again rather than counting the old session's
        // acceptance as its own.
        EXPECT_EQ(fake.requestsTo(kAttributes).last().json().value("attributes").toString(), "10.0.0.5:8081");
    }
}

TEST_F(AccountSessionTest, KickReasonsChooseTheMessage)
{
    makeAccount();
    LogCapture log;
    // Only the replaced reason has a message of its own; unspecified, kicked by mobile and the
    // unknown value 9 all get the expired message.
    const std::pair<int, const char*> cases[] = {
        {AccountSession::ReasonUnspecified, "登录已过期，请重新登录"},
        {AccountSession::ReasonKickedByMobile, "登录已过期，请重新登录"},
        {AccountSession::ReasonReplaced, "您的账号已在其他设备登录，您已被迫下线"},
        {9, "登录已过期，请重新登录"},
    };
    for (const auto& [reason, text] : cases) {
        // Cleared so each case sees the flag raised by its own kick.
        state().isForceLoggedOut.set(false);
        session().handleGatewayKick(reason);
        EXPECT_TRUE(state().isForceLoggedOut.get());
        EXPECT_EQ(state().forceLogoutMessageKey.get(), QString::fromUtf8(text)) << reason;
    }
    // One log line per kick, four in all.
    EXPECT_EQ(log.messages("网关WS").count("收到网关踢下线通知，执行强制登出"), 4);
}

TEST_F(AccountSessionTest, ThePhoneIsReachableOverTheLanOrAnOnlineGateway)
{
    makeAccount();
    struct Case {
        bool lan, gatewayConnected, phoneOnline, reachable;
    };
    // Rows are LAN client, gateway connected, phone online, expected. A LAN client is enough on
    // its own; without one, both a connected gateway and an online phone are needed.
    const Case cases[] = {
        {true, false, false, true}, {true, true, false, true},  {false, true, false, false},
        {false, true, true, true},  {false, false, true, false}, {false, false, false, false},
    };
    for (const auto& c : cases) {
        host.clientConnected = c.lan;
        gateway->connected = c.gatewayConnected;
        gateway->phoneOnline = c.phoneOnline;
        EXPECT_EQ(session().isPhoneReachable(), c.reachable) << c.lan << c.gatewayConnected << c.phoneOnline;
    }
}
