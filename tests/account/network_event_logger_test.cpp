/*
 * Covers NetworkEventLogger's request blocks. formatRequest builds the lines of one block and
 * masks secrets, and requestStarted hands whole blocks to the logger's output callback, which stop
 * and drain bring to an end. The ServiceTest case checks the same masking on a real request sent
 * through the fake service and read back from the fixture's printed text.
 */
#include "account/network_event_logger.h"
#include "account/redaction.h"
#include "account_fixture.h"
#include "support/log_capture.h"

#include <QMutex>
#include <QNetworkRequest>

#include <atomic>
#include <thread>
#include <vector>

using namespace tn;
using namespace tn::test;

TEST(NetworkEventLogger, PrintsFiveLinesForABareRequest)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://api.example.com/api/v1/user")));
    // A request with no headers and no body gives exactly five lines. The Region line is kept with
    // an empty value when the region header is absent.
    EXPECT_EQ(NetworkEventLogger::formatRequest(request, "GET", {}),
              (QStringList{"[请求 start]------------------------------", "URL: https://api.example.com/api/v1/user",
                           "Method: GET", "Region: ", "[请求 end]--------------------------------"}));
    // A default request and an empty method print nil. mid(1, 2) picks the URL and Method lines
    // that follow the start marker.
    EXPECT_EQ(NetworkEventLogger::formatRequest(QNetworkRequest(), {}, {}).mid(1, 2),
              (QStringList{"URL: nil", "Method: nil"}));
}

TEST(NetworkEventLogger, RedactsSecretsAndSkipsBodiesThatAreNotUtf8)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://oss.example.com/b/k?partNumber=1&Signature=ab%2Bcd")));
    request.setRawHeader("Authorization", "Bearer SECRET-1");
    request.setRawHeader("Cookie", "sid=SECRET-2");
    request.setRawHeader("x-zq-global-region", "eu");
    const QStringList lines =
        NetworkEventLogger::formatRequest(request, "POST", R"({"access_token":"SECRET-3","ticket_id":"T"})");
    const QString text = lines.join('\n');
    EXPECT_FALSE(text.contains("SECRET")) << text.toStdString();
    // The whole query string is replaced, not only the parameter that carries the signature.
    EXPECT_TRUE(lines.contains("URL: https://oss.example.com/b/k?***"));
    EXPECT_TRUE(lines.contains("Region: eu"));
    EXPECT_TRUE(lines.contains("Headers: Authorization: Bearer ***; Cookie: ***; x-zq-global-region: eu"));
    // A token value becomes *** with its length: SECRET-3 has 8 characters, hence len=8. Other
    // fields such as ticket_id are kept.
    EXPECT_TRUE(lines.contains(R"x(Body: {"access_token":"***(len=8)","ticket_id":"T"})x"));

    // A body that is not valid UTF-8 gives no Body line at all.
    EXPECT_EQ(NetworkEventLogger::formatRequest(request, "POST", "\xff\xfe\xfd").filter("Body: ").size(), 0);
    // tokenFields matches camelCase and snake_case keys and allows spaces around the colon. It
    // counts the raw characters between the quotes, so a\"b gives len=4 with the backslash
    // counted. token_type is left untouched.
    EXPECT_EQ(Redaction::tokenFields(R"({"refreshToken" : "a\"b", "token_type":"Bearer", "id_token":"x"})"),
              R"x({"refreshToken" : "***(len=4)", "token_type":"Bearer", "id_token":"***(len=1)"})x");
}

// Also when the logger stops (the application quits) while threads still log: blocks queued before are
// printed, and those after it on the caller's thread; none is lost.
TEST(NetworkEventLogger, BlocksFromManyThreadsNeverInterleave)
{
    // The loop runs once with a normal drain and once with stop called while the threads are still
    // logging.
    for (const bool stopMidway : {false, true}) {
        SCOPED_TRACE(stopMidway ? "stopped midway" : "drained");
        QMutex mutex;
        QByteArray out;
        // The callback takes a mutex because after stop, blocks are printed on the calling
        // threads, so it can run on several threads at once.
        NetworkEventLogger logger([&](const QByteArray& block) {
            QMutexLocker lock(&mutex);
            out += block;
        });
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&logger, &started, t] {
                for (int i = 0; i < 50; ++i) {
                    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1/%1/%2").arg(t).arg(i)));
                    logger.requestStarted(request, "GET", {});
                    ++started;
                }
            });
        }
        if (stopMidway) {
            // Waits until 50 of the 200 requests have been handed in, so stop falls in the middle
            // of the logging.
            while (started < 50) {
                std::this_thread::yield();
            }
            logger.stop();
        }
        for (auto& th : threads) {
            th.join();
        }
        logger.drain();
        const QList<QByteArray> lines = out.split('\n');
        // 4 threads × 50 requests give 200 blocks of 5 lines. Splitting on the final newline adds
        // one empty element, so the count is 1001.
        ASSERT_EQ(lines.size(), 200 * 5 + 1);
        // Any interleaving of two blocks would move a start or end marker off its multiple of
        // five.
        for (int block = 0; block < 200; ++block) {
            EXPECT_TRUE(lines[block * 5].startsWith("[请求 start]"));
            EXPECT_TRUE(lines[block * 5 + 1].startsWith("URL: "));
            EXPECT_TRUE(lines[block * 5 + 4].startsWith("[请求 end]"));
        }
    }
}

class RequestLoggerTest : public ServiceTest {};

TEST_F(RequestLoggerTest, TheServiceClientsRequestsArePrintedWithoutTheToken)
{
    // The token is stored before the client is built, and the fake accepts it, so the request
    // carries a real Authorization header for the logger to mask.
    storeToken(QStringLiteral("TOKEN-XYZ"));
    ServiceClient service(serviceConfig());
    fake.validTokens.insert(QStringLiteral("TOKEN-XYZ"));
    Await<QString> done;
    service.reportDesktopAttributes(QStringLiteral("TOKEN-XYZ"), QStringLiteral("10.0.0.5:8081"), done.callback());
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok());
    const QString text = QString::fromUtf8(printedText());
    EXPECT_TRUE(text.contains(QStringLiteral("URL: ") + fake.baseUrl() + "/api/v1/user/desktop_attributes"));
    EXPECT_TRUE(text.contains("Authorization: Bearer ***"));
    EXPECT_TRUE(text.contains(R"(Body: {"attributes":"10.0.0.5:8081"})"));
    // Beyond the masked header, the token must appear nowhere in the printed text, body and URL
    // included.
    EXPECT_FALSE(text.contains("TOKEN-XYZ"));
}
