/*
 * Checks that each ServiceAPI call becomes the expected HTTP request and that ServiceClient turns
 * replies into results. The replies come from the fixture's loopback fake server. It covers
 * checked and unchecked status handling, decoding of bare and {"data":…}-wrapped answers, masked
 * logging, timeouts, body caps, redirects and answers that arrive after the client is gone.
 * ServiceHeaders and ServiceConfig are tested as pure functions without the fixture. Each fixture
 * test queues or routes a reply on the fake first, sends through the client with an Await
 * callback, waits, then inspects the result and the fake's recorded requests.
 */
#include "account/service_api.h"
#include "account/service_client.h"
#include "account/service_config.h"
#include "account/service_headers.h"
#include "account_fixture.h"
#include "support/log_capture.h"
#include "support/stub_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tn;
using namespace tn::test;

namespace {

// One row of the expected wire shape: contentType and authorization say whether that header must
// carry its fixed value (application/json, Bearer tok-A) or be absent altogether.
struct EndpointCase {
    ServiceAPI api;
    const char* method;
    const char* path;
    bool contentType;
    bool authorization;
    // Compared as parsed JSON objects, so key order and spacing in the expected text do not
    // matter.
    const char* body; // JSON text, or nullptr for no body at all
};

} // namespace

// Empty subclass so these tests share ServiceTest's fake server and its token, setting and config
// helpers under their own suite name.
class ServiceApiTest : public ServiceTest {};

TEST_F(ServiceApiTest, EveryCallCarriesItsMethodPathHeadersAndBody)
{
    // These are the stored token and region that every case below expects to see in the
    // Authorization and x-zq-global-region headers.
    storeToken(QStringLiteral("tok-A"));
    ServiceClient::setAuthRegion(QStringLiteral("eu"));
    ServiceClient service(serviceConfig());

    // Arguments passed as "ignored" must not reach the wire: authUser("ignored") still sends the
    // stored tok-A. Parts given as 2 then 1 must arrive sorted by partNumber, and the array
    // comparison is order-sensitive. multipartInit sends sizes as strings. An empty prefix "" is
    // kept as a key, while a null contentType drops the contentType key.
    const EndpointCase cases[] = {
        {ServiceAPI::authQrTicketScan("T1"), "POST", "/api/v1/auth/qr/ticket/T1/scan", true, true, R"({"ticket_id":"T1"})"},
        {ServiceAPI::authQrTicketConfirm("T1", "ignored", true), "POST", "/api/v1/auth/qr/ticket/T1/confirm", true, true,
         R"({"ticket_id":"T1","approve":true})"},
        {ServiceAPI::authQrTicketStatus("T1"), "GET", "/api/v1/auth/qr/ticket/T1/status", true, false, nullptr},
        {ServiceAPI::authQrExchange("T1"), "POST", "/api/v1/auth/qr/exchange", true, false, R"({"ticket_id":"T1"})"},
        {ServiceAPI::userDesktopAttributes("ignored", "10.0.0.5:8081"), "POST", "/api/v1/user/desktop_attributes", true,
         true, R"({"attributes":"10.0.0.5:8081"})"},
        {ServiceAPI::authQrCancel("T1"), "POST", "/api/v1/auth/qr/cancel", true, false, R"({"ticket_id":"T1"})"},
        {ServiceAPI::authUser("ignored"), "GET", "/api/v1/user", false, true, nullptr},
        {ServiceAPI::multipartInit("pc_clipboard", "", "a.txt", QStringLiteral("text/plain"), 12, 5, 3600), "POST",
         "/api/storage/v1/upload/multipart/init", true, true,
         R"({"scene":"pc_clipboard","prefix":"","filename":"a.txt","contentType":"text/plain",
             "totalSize":"12","partSize":"5","expireSeconds":"3600"})"},
        {ServiceAPI::multipartInit("s", "p", "b.bin", QString(), 1, 1, 60), "POST",
         "/api/storage/v1/upload/multipart/init", true, true,
         R"({"scene":"s","prefix":"p","filename":"b.bin","totalSize":"1","partSize":"1","expireSeconds":"60"})"},
        {ServiceAPI::multipartComplete("k", "u", {{2, "e2"}, {1, "e1"}}), "POST",
         "/api/storage/v1/upload/multipart/complete", true, true,
         R"({"key":"k","uploadId":"u","parts":[{"partNumber":1,"etag":"e1"},{"partNumber":2,"etag":"e2"}]})"},
        {ServiceAPI::multipartAbort("k", "u"), "POST", "/api/storage/v1/upload/multipart/abort", true, true,
         R"({"key":"k","uploadId":"u"})"},
        {ServiceAPI::pcUpgradeCheck("desktop", "linux"), "POST", "/api/v1/pc_upgrade/check", true, true,
         R"({"artifact":"desktop","platform":"linux"})"},
        {ServiceAPI::authLogin(), "POST", "/api/v1/auth/login", true, false, nullptr},
        {ServiceAPI::authQrTicket(), "POST", "/api/v1/auth/qr/ticket", true, false, nullptr},
    };
    // SCOPED_TRACE labels any failure with the api name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api.name().toStdString());
        // Requests accumulate across cases, so clearing them makes first() this case's request.
        fake.clearRequests();
        Await<QString> done;
        service.request(c.api, done.callback());
        // The assertion stops the case before the recorded requests are read if the callback never
        // fired.
        ASSERT_TRUE(done.wait());
        ASSERT_EQ(fake.requests().size(), 1);
        const RecordedRequest r = fake.requests().first();
        EXPECT_EQ(r.method, QByteArray(c.method));
        EXPECT_EQ(r.path(), QString::fromLatin1(c.path));
        // Expecting std::nullopt means the header must be absent, not merely empty.
        EXPECT_EQ(r.header("Content-Type"), c.contentType ? std::optional<QByteArray>("application/json") : std::nullopt);
        EXPECT_EQ(r.header("Authorization"), c.authorization ? std::optional<QByteArray>("Bearer tok-A") : std::nullopt);
        // Region, version and language headers are expected on every endpoint, including those
        // sent without Authorization.
        EXPECT_EQ(r.header("x-zq-global-region"), QByteArray("eu"));
        EXPECT_EQ(r.header("x-zq-global-app-version"), QByteArray("1.2.3"));
        EXPECT_EQ(r.header("x-zq-global-language"), QByteArray("zh-Hans"));
        if (c.body) {
            EXPECT_EQ(QJsonDocument::fromJson(r.body).object(), QJsonDocument::fromJson(c.body).object());
        } else {
            // With no expected body, the request must carry zero bytes, not an empty JSON object.
            EXPECT_TRUE(r.body.isEmpty());
        }
    }
}

// With nothing stored, the headers are still sent with empty values: Authorization is exactly
// "Bearer " with its trailing space, and the region is an empty string rather than a missing
// header.
TEST_F(ServiceApiTest, WithoutStoredTokenAndRegionTheHeadersStayPresentAndEmpty)
{
    ServiceClient service(serviceConfig());
    Await<QString> done;
    service.request(ServiceAPI::authUser("passed-but-unused"), done.callback());
    ASSERT_TRUE(done.wait());
    const RecordedRequest r = fake.requests().first();
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer "));
    EXPECT_EQ(r.header("x-zq-global-region"), QByteArray(""));
}

// languageCode judges only the first entry. For example, {"ja","de"} gives "en" rather than
// falling through to "de", zh-Hant gives "en", fr-CA is cut to "fr", and an empty list gives "en".
TEST(ServiceHeaders, LanguageTakesOnlyTheFirstPreferredLocalization)
{
    const std::pair<QStringList, const char*> cases[] = {
        {{"zh-Hans-CN"}, "zh-Hans"}, {{"zh-Hant"}, "en"},     {{"en-GB"}, "en"},  {{"de"}, "de"},
        {{"fr-CA"}, "fr"},           {{"es", "de"}, "es"},    {{"it"}, "it"},     {{"ja", "de"}, "en"},
        {{}, "en"},
    };
    for (const auto& [list, expected] : cases) {
        EXPECT_EQ(ServiceHeaders::languageCode(list), QString::fromLatin1(expected)) << list.join(',').toStdString();
    }
    // Linux names simplified Chinese by region; it must still count as zh-Hans.
    EXPECT_EQ(ServiceHeaders::languageCode(ServiceHeaders::localizationNames({"zh-CN", "en"})), "zh-Hans");
    // The underscore form zh_SG maps to zh-Hans as well, while zh-TW (a traditional region) falls
    // back to "en".
    EXPECT_EQ(ServiceHeaders::languageCode(ServiceHeaders::localizationNames({"zh_SG"})), "zh-Hans");
    EXPECT_EQ(ServiceHeaders::languageCode(ServiceHeaders::localizationNames({"zh-TW"})), "en");
    // Names that are not Chinese pass through localizationNames unchanged.
    EXPECT_EQ(ServiceHeaders::localizationNames({"de-DE"}), QStringList{"de-DE"});

    // appVersion reads CFBundleShortVersionString only when it is a string. A number (7) or a
    // missing key both yield "0.0.1".
    EXPECT_EQ(ServiceHeaders::appVersion({{"CFBundleShortVersionString", "2.0.1"}}), "2.0.1");
    EXPECT_EQ(ServiceHeaders::appVersion({{"CFBundleShortVersionString", 7}}), "0.0.1");
    EXPECT_EQ(ServiceHeaders::appVersion({}), "0.0.1");
}

TEST(ServiceConfigRule, OnlyHttpsOrLoopbackHttpOriginsAreAccepted)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com:8443/", "https://api.example.com:8443"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://192.168.1.10:8787", nullptr},
        {"http://api.example.com", nullptr},
        {"ws://127.0.0.1:1", nullptr},
        {"https://api.example.com/v2", nullptr},
        {"https://user:pw@api.example.com", nullptr},
        {"https://api.example.com?x=1", nullptr},
        {"not a url", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        const auto result = ServiceConfig::validateOrigin(QString::fromLatin1(text));
        if (expected) {
            ASSERT_TRUE(result.ok()) << text;
            EXPECT_EQ(result->toString(), QString::fromLatin1(expected));
        } else {
            EXPECT_FALSE(result.ok()) << text;
        }
    }
    // gatewayUrl maps http to ws and https to wss, keeps host and port, and appends the fixed
    // gateway path.
    EXPECT_EQ(ServiceConfig::gatewayUrl(QUrl("http://127.0.0.1:8787")).toString(), "ws://127.0.0.1:8787/api/qxgateway/ws");
    EXPECT_EQ(ServiceConfig::gatewayUrl(QUrl("https://a.example.com")).toString(), "wss://a.example.com/api/qxgateway/ws");
}

TEST(ServiceConfigRule, TheEnvironmentOverridesOnlyWithAnAcceptableOrigin)
{
    // The compiled-in origin must itself pass validation, and it must be https.
    const QUrl builtIn = ServiceConfig::validateOrigin(ServiceConfig::compiledInOrigin()).value();
    EXPECT_EQ(builtIn.scheme(), "https");

    // An acceptable origin in the environment variable replaces the base URL outright.
    qputenv(ServiceConfig::EnvironmentVariable, "http://127.0.0.1:4567");
    EXPECT_EQ(ServiceConfig::baseUrl().toString(), "http://127.0.0.1:4567");

    LogCapture log;
    // An unacceptable value, here a private non-loopback address over http, falls back to the
    // built-in origin and logs a message with the given prefix.
    qputenv(ServiceConfig::EnvironmentVariable, "http://10.1.2.3:4567");
    EXPECT_EQ(ServiceConfig::baseUrl(), builtIn);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("服务地址不可用")));

    // Unsetting the variable restores the built-in origin. It also keeps the override from leaking
    // into later tests in the same process.
    qunsetenv(ServiceConfig::EnvironmentVariable);
    EXPECT_EQ(ServiceConfig::baseUrl(), builtIn);
}

// authQrCancel through request() is the unchecked call, and userDesktopAttributes through
// requestData() is the checked one.
TEST_F(ServiceApiTest, UncheckedCallsTakeAnyStatusCheckedOnesTestItBeforeTheEmptyBodyRule)
{
    ServiceClient service(serviceConfig());
    const QString cancel = QStringLiteral("/api/v1/auth/qr/cancel");

    // Unchecked: any status delivers its body.
    fake.enqueue("POST", cancel, FakeReply::text("{\"error\":\"boom\"}", 500));
    Await<QString> unchecked;
    service.request(ServiceAPI::authQrCancel("T"), unchecked.callback());
    ASSERT_TRUE(unchecked.wait());
    // The 500 still counts as success, and the raw error body is handed back as the value.
    ASSERT_TRUE(unchecked.get().ok());
    EXPECT_EQ(unchecked.get().value(), "{\"error\":\"boom\"}");

    // Unchecked, empty body on a 401: the HTTP layer's own error.
    fake.enqueue("POST", cancel, FakeReply::empty(401));
    Await<QString> uncheckedEmpty;
    service.request(ServiceAPI::authQrCancel("T"), uncheckedEmpty.callback());
    ASSERT_TRUE(uncheckedEmpty.wait());
    // Even an unchecked call fails when the body is empty.
    ASSERT_FALSE(uncheckedEmpty.get().ok());
    EXPECT_EQ(uncheckedEmpty.get().error().domain, "HTTPClient");
    EXPECT_EQ(uncheckedEmpty.get().error().description, "响应体为空");

    const QString attributes = QStringLiteral("/api/v1/user/desktop_attributes");
    // One checked reply and its expected outcome: code 0 means success, -1 is the HTTPClient
    // empty-body error, and any other value is the HTTP status carried in the error.
    struct Checked {
        FakeReply reply;
        int code;            // 0: success
        const char* domain;
        const char* description;
    };
    // For example, an empty 401 fails as status 401 with the "<non-utf8>" body placeholder, not as
    // an empty body. An empty 200 gets the HTTPClient empty-body error with code -1. An empty 204
    // and a 201 with text both succeed.
    const Checked checked[] = {
        {FakeReply::text("{\"msg\":\"no\"}", 401), 401, "QRCodeService", "请求失败(status=401) body={\"msg\":\"no\"}"},
        // The status is tested before the empty-body rule: an empty 401 is still a 401.
        {FakeReply::empty(401), 401, "QRCodeService", "请求失败(status=401) body=<non-utf8>"},
        {FakeReply::text("\xff\xfe", 500), 500, "QRCodeService", "请求失败(status=500) body=<non-utf8>"},
        {FakeReply::empty(200), -1, "HTTPClient", "响应体为空"},
        {FakeReply::empty(204), 0, "", ""},
        {FakeReply::text("ok", 201), 0, "", ""},
    };
    for (const auto& c : checked) {
        SCOPED_TRACE(c.description);
        fake.enqueue("POST", attributes, c.reply);
        Await<QByteArray> r;
        service.requestData(ServiceAPI::userDesktopAttributes("", "a"), r.callback());
        ASSERT_TRUE(r.wait());
        // Success rows check only ok(); the delivered bytes are not compared.
        if (c.code == 0) {
            EXPECT_TRUE(r.get().ok());
            continue;
        }
        ASSERT_FALSE(r.get().ok());
        EXPECT_EQ(r.get().error().domain, QString::fromLatin1(c.domain));
        EXPECT_EQ(r.get().error().code, c.code);
        EXPECT_EQ(r.get().error().description, QString::fromUtf8(c.description));
    }
}

// The ticket id is read from ticket_id or ticketId, at the top level or under "data", and the
// status is ignored. Non-JSON text, a missing id, an empty string and a numeric id all end in the
// same parse error with code -1.
TEST_F(ServiceApiTest, TicketRequestDecodesBareAndWrappedAndRefusesUnusableTickets)
{
    ServiceClient service(serviceConfig());
    const QString path = QStringLiteral("/api/v1/auth/qr/ticket");
    const std::pair<FakeReply, const char*> cases[] = {
        {FakeReply::text(R"({"ticket_id":"A1"})"), "A1"},
        {FakeReply::text(R"({"ticketId":"A2","extra":1})"), "A2"},
        {FakeReply::text(R"({"data":{"ticket_id":"A3"}})"), "A3"},
        {FakeReply::text(R"({"ticket_id":"A4"})", 500), "A4"}, // unchecked: the status does not matter
        {FakeReply::text("<html>gateway error</html>", 502), nullptr},
        {FakeReply::text(R"({"error":"internal"})", 500), nullptr}, // no ticket id: not a QR code of nothing
        {FakeReply::text(R"({"ticket_id":""})"), nullptr},
        {FakeReply::text(R"({"ticket_id":42})"), nullptr},
    };
    for (const auto& [reply, expected] : cases) {
        fake.enqueue("POST", path, reply);
        Await<QString> r;
        service.requestQRTicket(r.callback());
        ASSERT_TRUE(r.wait());
        if (expected) {
            ASSERT_TRUE(r.get().ok()) << expected;
            EXPECT_EQ(r.get().value(), QString::fromLatin1(expected));
        } else {
            ASSERT_FALSE(r.get().ok()) << reply.body.toStdString();
            EXPECT_EQ(r.get().error().description, "二维码票据解析失败");
            EXPECT_EQ(r.get().error().code, -1);
        }
    }
}

// The response's X-ZQ-GLOBAL-REGION header is stored in Settings::Region and logged even though
// the 500 fails the call with code 500.
TEST_F(ServiceApiTest, StatusCallEncodesTheTicketAndStoresTheRegionEvenOnFailure)
{
    ServiceClient service(serviceConfig());
    LogCapture log;

    fake.route("GET", QStringLiteral("/api/v1/auth/qr/ticket/{id}/status"), [](const RecordedRequest&, const QStringList&) {
        return FakeReply::text("{}", 500).withHeader("X-ZQ-GLOBAL-REGION", "eu");
    });
    Await<QRCodeTicketStatusResponse> r;
    // This id holds "/", "..", "?", "#" and a space. The expected target percent-encodes each
    // (%2F, %3F, %23, %20), so the server sees one path segment.
    service.requestTicketStatus(QStringLiteral("a/../b?c#d e"), r.callback());
    ASSERT_TRUE(r.wait());
    ASSERT_FALSE(r.get().ok());
    EXPECT_EQ(r.get().error().code, 500);
    EXPECT_EQ(setting(Settings::Region), QStringLiteral("eu"));
    EXPECT_TRUE(log.contains(QStringLiteral("从二维码状态接口获取并存储 region：eu")));
    // The whole id stays one path segment.
    EXPECT_EQ(fake.requests().last().target, QByteArray("/api/v1/auth/qr/ticket/a%2F..%2Fb%3Fc%23d%20e/status"));

    // Ids that would climb the path never leave the machine.
    for (const char* id : {".", ".."}) {
        // Clearing first lets the emptiness check below see only this id's traffic.
        fake.clearRequests();
        Await<QRCodeTicketStatusResponse> bad;
        service.requestTicketStatus(QString::fromLatin1(id), bad.callback());
        ASSERT_TRUE(bad.wait());
        ASSERT_FALSE(bad.get().ok());
        // "." and ".." are refused locally with the URL error domain.
        EXPECT_EQ(bad.get().error().domain, "URL");
        // Pumping events gives any queued send the chance to reach the fake before asserting that
        // none did.
        processEvents();
        EXPECT_TRUE(fake.requests().isEmpty());
    }
}

// status must be an integer, at the top level or under "data", and extra fields such as avatar are
// accepted. null decodes as 0. The string "2", the fraction 1.5 and a top-level array each fail
// with the same parse error.
TEST_F(ServiceApiTest, StatusAnswersDecodeByTheSharedRule)
{
    ServiceClient service(serviceConfig());
    const QString path = QStringLiteral("/api/v1/auth/qr/ticket/T/status");
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {R"({"status":2,"avatar":"a","nickname":"n"})", 2},
        {R"({"data":{"status":3}})", 3},
        {R"({"status":null})", 0},
        {R"({"status":"2"})", std::nullopt},
        {R"({"status":1.5})", std::nullopt},
        {"[1,2]", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        fake.enqueue("GET", path, FakeReply::text(body));
        Await<QRCodeTicketStatusResponse> r;
        service.requestTicketStatus(QStringLiteral("T"), r.callback());
        ASSERT_TRUE(r.wait());
        if (expected) {
            ASSERT_TRUE(r.get().ok()) << body;
            EXPECT_EQ(r.get()->status, *expected);
        } else {
            ASSERT_FALSE(r.get().ok()) << body;
            EXPECT_EQ(r.get().error().description, "二维码状态解析失败");
        }
    }
}

// The token is delivered unmasked to the callback but never appears in logs or printed output. It
// is logged as ***(len=N), where "SECRET-TOKEN-123" has 16 characters, so len=16.
TEST_F(ServiceApiTest, ExchangeDeliversTheTokenAndLogsItMasked)
{
    ServiceClient service(serviceConfig());
    LogCapture log;
    const QString path = QStringLiteral("/api/v1/auth/qr/exchange");

    fake.enqueue("POST", path,
                 FakeReply::text(R"({"access_token":"SECRET-TOKEN-123"})").withHeader("Set-Cookie", "sid=SECRET-COOKIE"));
    Await<QString> ok;
    service.exchangeToken(QStringLiteral("T9"), ok.callback());
    ASSERT_TRUE(ok.wait());
    ASSERT_TRUE(ok.get().ok());
    EXPECT_EQ(ok.get().value(), "SECRET-TOKEN-123");

    // Only messages under the shown log category are taken. Exactly one request line and one
    // response line are expected.
    const QStringList lines = log.messages(QStringLiteral("认证"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[authQrExchange] 请求信息：\nURL: ") + fake.baseUrl() + path));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\nMethod: POST\nHeaders: {")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"ticket_id\": \"T9\"")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[authQrExchange] 响应信息：\nStatusCode: 200\nHeaders: [")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\nBody: {\"access_token\":\"***(len=16)\"}")));
    EXPECT_FALSE(log.messages().join('\n').contains(QStringLiteral("SECRET-TOKEN-123")));
    // The answer's headers are logged too: a session cookie is a credential.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Set-Cookie: ***")));
    EXPECT_FALSE(lines[1].contains(QStringLiteral("SECRET-COOKIE")));
    // printedText covers output outside the captured log, such as console printing.
    EXPECT_FALSE(printedText().contains("SECRET-TOKEN-123"));

    // An empty token is a parse failure whose body is still logged masked (len=0). A 500 makes the
    // exchange fail with the status and the raw body.
    const std::pair<FakeReply, const char*> failures[] = {
        {FakeReply::text(R"({"access_token":""})"), "兑换结果解析失败 body={\"access_token\":\"***(len=0)\"}"},
        {FakeReply::text(R"({"msg":"expired"})", 500), "请求失败(status=500) body={\"msg\":\"expired\"}"},
    };
    for (const auto& [reply, description] : failures) {
        fake.enqueue("POST", path, reply);
        Await<QString> r;
        service.exchangeToken(QStringLiteral("T9"), r.callback());
        ASSERT_TRUE(r.wait());
        ASSERT_FALSE(r.get().ok());
        EXPECT_EQ(r.get().error().description, QString::fromUtf8(description));
    }

    // The answer wrapped in {"data": …} is understood.
    fake.enqueue("POST", path, FakeReply::text(R"({"data":{"accessToken":"W"}})"));
    Await<QString> wrapped;
    service.exchangeToken(QStringLiteral("T9"), wrapped.callback());
    ASSERT_TRUE(wrapped.wait());
    // Under "data", the camelCase accessToken is accepted as well.
    EXPECT_EQ(wrapped.get().value(), "W");
}

// The client gets a 300 ms transfer timeout against a reply that never comes. The 5000 ms wait
// leaves ample margin to observe the HTTPClient timeout error.
TEST_F(ServiceApiTest, AHungServerFailsAfterTheTransferTimeout)
{
    ServiceClient service(serviceConfig(Ms{300}));
    fake.enqueue("GET", QStringLiteral("/api/v1/auth/qr/ticket/T/status"), FakeReply::hanging());
    Await<QRCodeTicketStatusResponse> r;
    service.requestTicketStatus(QStringLiteral("T"), r.callback());
    ASSERT_TRUE(r.wait(5000));
    ASSERT_FALSE(r.get().ok());
    EXPECT_EQ(r.get().error().domain, "HTTPClient");
    EXPECT_EQ(r.get().error().description, "请求超时");
}

TEST_F(ServiceApiTest, AnswersForADestroyedServiceAreDropped)
{
    auto service = std::make_unique<ServiceClient>(serviceConfig());
    bool called = false;
    fake.enqueue("POST", QStringLiteral("/api/v1/auth/qr/ticket"), FakeReply::text(R"({"ticket_id":"X"})").after(100));
    service->requestQRTicket([&](Result<QString>) { called = true; });
    // Waiting until the fake has received the request makes destruction happen while the 100 ms
    // delayed reply is still in flight.
    ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("/api/v1/auth/qr/ticket")) == 1; }));
    service.reset();
    // This only pumps events for 300 ms, long enough for the delayed reply to arrive and be
    // dropped.
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(called);
}

TEST_F(ServiceApiTest, MultipartCompleteFallsBackAndAbortLogs)
{
    ServiceClient service(serviceConfig());
    LogCapture log;
    const QString complete = QStringLiteral("/api/storage/v1/upload/multipart/complete");

    // An answer with etag decodes fully, and the success log carries the raw body.
    fake.enqueue("POST", complete, FakeReply::text(R"({"key":"k1","etag":"E"})"));
    Await<MultipartCompleteResponse> decoded;
    service.multipartComplete("k1", "u", {{1, "e1"}}, decoded.callback());
    ASSERT_TRUE(decoded.wait());
    EXPECT_EQ(decoded.get()->etag, "E");
    EXPECT_TRUE(log.contains(QStringLiteral("multipartComplete 成功：body={\"key\":\"k1\",\"etag\":\"E\"}")));

    // A missing etag still succeeds, with the key kept and an empty etag, and it is logged as a
    // parse failure.
    fake.enqueue("POST", complete, FakeReply::text(R"({"key":"k1"})"));
    Await<MultipartCompleteResponse> fallback;
    service.multipartComplete("k1", "u", {{1, "e1"}}, fallback.callback());
    ASSERT_TRUE(fallback.wait());
    ASSERT_TRUE(fallback.get().ok());
    EXPECT_EQ(fallback.get()->key, "k1");
    EXPECT_EQ(fallback.get()->etag, "");
    EXPECT_TRUE(log.contains(QStringLiteral("multipartComplete 解析失败（可能 body 为空）：body={\"key\":\"k1\"}")));

    // Abort reports success with any text body and logs it.
    fake.enqueue("POST", QStringLiteral("/api/storage/v1/upload/multipart/abort"), FakeReply::text("done"));
    Await<void> aborted;
    service.multipartAbort("k1", "u", aborted.callback());
    ASSERT_TRUE(aborted.wait());
    EXPECT_TRUE(aborted.get().ok());
    EXPECT_TRUE(log.contains(QStringLiteral("multipartAbort 成功：body=done")));
}

TEST_F(ServiceApiTest, ARedirectIsFollowedOnlyWithinTheServiceOrigin)
{
    storeToken(QStringLiteral("tok-redirect"));
    ServiceClient service(serviceConfig());
    // A different port makes a different origin, even on the same loopback host.
    StubHttpServer elsewhere; // another origin: another port
    elsewhere.response = StubHttpServer::answer("{}");

    const QString attributes = QStringLiteral("/api/v1/user/desktop_attributes");
    fake.enqueue("POST", attributes,
                 FakeReply::empty(302).withHeader("Location", elsewhere.url(QStringLiteral("/collect")).toEncoded()));
    Await<QString> refused;
    service.reportDesktopAttributes(QStringLiteral("ignored"), QStringLiteral("10.0.0.5:8081"), refused.callback());
    ASSERT_TRUE(refused.wait());
    ASSERT_FALSE(refused.get().ok());
    // The refusal uses code -1011, and its description names the other server's origin with the
    // path removed.
    EXPECT_EQ(refused.get().error().code, -1011);
    EXPECT_EQ(refused.get().error().description,
              QStringLiteral("拒绝重定向到其他来源：") + elsewhere.url().adjusted(QUrl::RemovePath).toString());
    // The 100 ms pause gives any stray request time to reach the other server before its count is
    // read.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(elsewhere.requests, 0); // the token never left for it

    // Within the origin a redirect is followed, with the token as before.
    const QString user = QStringLiteral("/api/v1/user");
    fake.validTokens.insert(QStringLiteral("tok-redirect"));
    // This redirect points back to the same path on the fake's own origin, so it is followed. The
    // count of 2 below covers the original request and the followed one.
    fake.enqueue("GET", user, FakeReply::empty(302).withHeader("Location", (fake.baseUrl() + user).toUtf8()));
    Await<QByteArray> followed;
    service.requestData(ServiceAPI::authUser(QStringLiteral("ignored")), followed.callback());
    ASSERT_TRUE(followed.wait());
    ASSERT_TRUE(followed.get().ok()) << followed.get().error().description.toStdString();
    ASSERT_EQ(fake.count(user), 2);
    for (const RecordedRequest& r : fake.requests()) {
        if (r.path() == user) {
            // Both the original and the followed request must carry the stored token.
            EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer tok-redirect"));
        }
    }
}

// The 300 ms deadline covers the whole exchange, not each read. A 1000-byte answer dripped at 5 ms
// per byte needs about 5 s, so it fails with -1001 even though every byte arrives quickly. A
// 1024-byte cap rejects a 4096-byte body with -1103, whether or not its length is announced up
// front.
TEST_F(ServiceApiTest, AnExchangeHasOneDeadlineAndAnAnswerACap)
{
    struct Case {
        const char* name;
        QByteArray response;
        int dripMs;
        int code;
    };
    const std::vector<Case> cases = {
        {"an answer that drips a byte at a time", StubHttpServer::answer(QByteArray(1000, ' ')), 5, -1001},
        {"a body longer than the cap, announced", StubHttpServer::answer(QByteArray(4096, 'x')), 0, -1103},
        {"a body longer than the cap, unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(4096, 'x'), 0,
         -1103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttpServer server;
        server.response = c.response;
        server.dripMs = c.dripMs;
        ServiceClient::Config config = serviceConfig(Ms{300});
        // Each case points the client at its own stub server's origin, path removed, in place of
        // the fake.
        config.baseUrl = server.url(QString()).adjusted(QUrl::RemovePath);
        config.http.maxBodyBytes = 1024;
        ServiceClient service(config);
        Await<QByteArray> r;
        service.requestData(ServiceAPI::authUser(QStringLiteral("t")), r.callback());
        ASSERT_TRUE(r.wait(5000));
        ASSERT_FALSE(r.get().ok());
        EXPECT_EQ(r.get().error().domain, "HTTPClient");
        EXPECT_EQ(r.get().error().code, c.code) << r.get().error().description.toStdString();
    }
}
