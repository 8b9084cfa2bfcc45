// Multipart uploads against the fake service and its object storage, over real loopback sockets.
#include "cloud/file_tools.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_object_storage.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <ostream>

using namespace tn;
using namespace tn::test;

namespace {

// Runs whole multipart uploads through FileTools against a fake service and its fake object
// storage on loopback sockets, then inspects what each side recorded. The fixture installs an
// in-memory settings store and a bearer token that the fake accepts. It builds a FileTools config
// aimed at the fake with 5 s time-outs, and drives one upload at a time through upload(), which
// spins the event loop until the completion callback fires. Each test scripts the fakes first
// (queued replies, part failures, delays, hangs, list order) and only then builds FileTools and
// uploads. Afterwards it compares the init, PUT, complete and abort requests, the stored objects,
// and the captured log lines.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;
// The tests count and read the service's requests by these exact paths.
const QString kInitPath = QStringLiteral("/api/storage/v1/upload/multipart/init");
const QString kCompletePath = QStringLiteral("/api/storage/v1/upload/multipart/complete");
const QString kAbortPath = QStringLiteral("/api/storage/v1/upload/multipart/abort");

// Per-upload settings passed straight to multipartUpload. The defaults ask for 5 MiB parts, four
// parts in flight, and an octet-stream content type, with no progress callback.
struct UploadOptions {
    qint64 partSize = 5 * MiB;
    int concurrency = 4;
    std::optional<QString> contentType = QStringLiteral("application/octet-stream");
    FileTools::Progress progress;
};

} // namespace

class MultipartUploadTest : public ::testing::Test {
public: // the failure table's set-up functions reach in
    // Keeps the previously installed settings store so TearDown can restore it. The token written
    // to the secret store is also registered with the fake, which is how init gets a matching
    // bearer. listen must succeed before config() reads the fake's base URL.
    void SetUp() override
    {
        previous_ = SettingsStore::installShared(SettingsStore::inMemory());
        SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-up"));
        fake.validTokens.insert(QStringLiteral("tok-up"));
        ASSERT_TRUE(fake.listen());
        ASSERT_TRUE(dir.isValid());
    }
    // Removes the token and reinstalls the previous store, so no state outlives the test.
    void TearDown() override
    {
        SecretStore::shared().remove(Settings::AccessToken.key());
        SettingsStore::installShared(previous_);
    }

    // serviceConfig is a factory, so the fake's base URL is read whenever it is called. Part PUTs
    // get their own inactivity time-out, separate from the service's transfer time-out. The two
    // host suffixes decide which provider a part URL maps to.
    FileToolsConfig config()
    {
        FileToolsConfig c;
        c.serviceConfig = [this] {
            ServiceClient::Config s;
            s.baseUrl = QUrl(fake.baseUrl());
            s.appVersion = QStringLiteral("1.0.0");
            s.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans")}; };
            s.http.transferTimeout = Ms{5000};
            return s;
        };
        c.partHttp.inactivityTimeout = Ms{5000};
        c.ossDomain = QStringLiteral("aliyuncs.com");
        c.blobHostSuffix = QStringLiteral("blob.core.windows.net");
        return c;
    }

    QString makeFile(const QString& name, const QByteArray& content)
    {
        return test::makeFile(dir.path(), name, content);
    }

    // If opening fails, an empty FileHandle is passed so FileTools itself reports the unreadable
    // file. The prefix is empty, the scene is fixed, and 3600 is the expiry sent as expireSeconds.
    // waitFor runs the event loop for up to 30 s; with no result a local "test" error is returned
    // so the assertions fail instead of dereferencing nothing.
    Result<MultipartUploadResult> upload(FileTools& tools, const QString& path, const UploadOptions& o = {})
    {
        std::optional<Result<MultipartUploadResult>> result;
        auto opened = OpenedFile::open(path, OpenedFile::Links::Follow);
        tools.multipartUpload(opened.ok() ? opened.value() : FileHandle(), QFileInfo(path).fileName(), QString(), o.contentType,
                              QStringLiteral("pc_clipboard"), o.partSize, o.concurrency, 3600, 15, o.progress,
                              [&](Result<MultipartUploadResult> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
        return result ? *result : Result<MultipartUploadResult>(AppError::make(QStringLiteral("test"), 0, QStringLiteral("no result")));
    }

    // The sizes of the PUTs, by part number.
    QList<qint64> putSizes()
    {
        // Concurrent parts arrive in any order, so the records are sorted by part number before
        // their sizes are compared.
        QList<StoragePut> puts = fake.storage().puts();
        std::sort(puts.begin(), puts.end(), [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
        QList<qint64> sizes;
        for (const auto& p : puts) {
            sizes << p.size;
        }
        return sizes;
    }

    FakeService fake;
    QTemporaryDir dir;
    LogCapture logs;
    // Read by the failure table when it builds each row's config; a row's setup may shorten it,
    // and the loop sets it back to 5 s first.
    Ms partTimeout{5000};

private:
    // The store that was shared before SetUp, put back by TearDown.
    std::shared_ptr<SettingsStore> previous_;
};

// The whole road: init with numbers as strings, parts PUT byte for byte without the bearer token,
// complete with the parts in order, the download URL, and an object that reads back as the file.
TEST_F(MultipartUploadTest, UploadsTheFileAndReportsKeyEtagAndDownloadUrl)
{
    // 12 MiB in the default 5 MiB parts gives three slices of 5, 5 and 2 MiB.
    const QByteArray content = test::patternedBytes(12 * MiB);
    const QString path = makeFile(QStringLiteral("clip 1.bin"), content);
    FileTools tools(config());
    QList<double> fractions;
    UploadOptions options;
    options.contentType = QString(); // present but empty: not sent
    options.progress = [&](double f) { fractions << f; };

    const auto result = upload(tools, path, options);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();

    const auto uploads = fake.multipartUploads();
    ASSERT_EQ(uploads.size(), 1);
    const QString key = uploads[0].key;
    EXPECT_EQ(result->key, key);
    // The fake's complete answer carries this ETag for upload U1; the result passes it through.
    EXPECT_EQ(result->etag, QStringLiteral("obj-U1"));
    EXPECT_EQ(result->downloadURL, fake.storage().objectUrl(key));
    EXPECT_EQ(fake.storage().object(key)->body, content);

    // Init: every number as a string of digits, no contentType when it is empty.
    const QJsonObject init = fake.requestsTo(kInitPath).value(0).json();
    // 12582912 is 12 * MiB and 5242880 is 5 * MiB, both sent as strings; there is no contentType
    // key because the option was empty.
    EXPECT_EQ(init, (QJsonObject{{"scene", "pc_clipboard"}, {"prefix", ""}, {"filename", "clip 1.bin"},
                                 {"totalSize", "12582912"}, {"partSize", "5242880"}, {"expireSeconds", "3600"}}));
    EXPECT_EQ(fake.requestsTo(kInitPath).value(0).header("Authorization"), QByteArray("Bearer tok-up"));

    // Parts: the presigned URL's own bytes ("%2F" and "%7E" kept, "+" in a value sent as "%2B"), no bearer,
    // an empty Content-Type.
    const auto puts = fake.storage().puts();
    ASSERT_EQ(puts.size(), 3);
    for (const auto& put : puts) {
        const QString url = fake.storage().partUrl(key, QStringLiteral("U1"), put.partNumber);
        // The expected target is the normalised presigned URL with the storage base URL cut off,
        // that is, its path and query exactly as sent.
        const QByteArray expectedTarget =
            FileTools::normalizePresignedURL(url).mid(fake.storage().baseUrl().size()).toLatin1();
        EXPECT_EQ(put.requestLine, "PUT " + expectedTarget + " HTTP/1.1");
        // The signature's "+" goes out as %2B while the existing %2F, %7E and %3D escapes survive
        // untouched.
        EXPECT_TRUE(put.requestLine.contains("Signature=ab%2Bcd%2Fef%7Egh%3D")) << put.requestLine.toStdString();
        EXPECT_FALSE(put.header("Authorization").has_value());
        EXPECT_EQ(put.header("Content-Type"), QByteArray(""));
    }
    EXPECT_EQ(putSizes(), (QList<qint64>{5 * MiB, 5 * MiB, 2 * MiB}));

    const QJsonArray completed = fake.requestsTo(kCompletePath).value(0).json().value("parts").toArray();
    ASSERT_EQ(completed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Complete lists the parts in ascending number. The fake's ETag encodes part and size, so
        // parts 1 and 2 carry 5242880 and part 3 carries 2097152.
        EXPECT_EQ(completed[i].toObject().value("partNumber").toInt(), i + 1);
        EXPECT_EQ(completed[i].toObject().value("etag").toString(),
                  QStringLiteral("etag-U1-%1-%2").arg(i + 1).arg(i < 2 ? 5 * MiB : 2 * MiB));
    }
    // A successful upload never calls abort.
    EXPECT_EQ(fake.count(kAbortPath), 0);

    // Progress is reported once per finished part, and only the largest value is checked, because
    // parts can finish in any order.
    ASSERT_EQ(fractions.size(), 3);
    EXPECT_DOUBLE_EQ(*std::max_element(fractions.begin(), fractions.end()), 1.0);

    // The presigned URLs are credentials: no log line carries one.
    const QStringList lines = logs.messages(QStringLiteral("FileTools"));
    // The presigned queries carry Signature, so its absence shows no FileTools line logged a full
    // part URL.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("Signature")));
    EXPECT_TRUE(logs.containsPrefix(QStringLiteral("multipart upload 完成  key=") + key + QStringLiteral("  etag=obj-U1 downloadURL=")));
    EXPECT_TRUE(logs.containsPrefix(QStringLiteral("multipart init  filename=clip 1.bin total=12582912 part=5242880 scene=pc_clipboard prefix= contentType=")));

    // The object answers HEAD at the download URL (the clipboard announcement's check).
    QNetworkAccessManager manager;
    // The download URL must answer a plain HEAD with status 200 and the full 12 MiB length.
    QNetworkReply* head = manager.head(QNetworkRequest(QUrl(result->downloadURL)));
    ASSERT_TRUE(waitFor([&] { return head->isFinished(); }));
    EXPECT_EQ(head->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 12 * MiB);
    head->deleteLater();
}

TEST_F(MultipartUploadTest, PartHeadersGoOutUnchangedAndAContentTypeOnlyWhenTheyNameNone)
{
    const QString path = makeFile(QStringLiteral("a.png"), test::patternedBytes(100));
    // headers is what init lists for the single part. The two byte arrays are the name spelling
    // and value of the one Content-Type the PUT must carry.
    struct Case {
        QJsonObject headers;
        QByteArray contentTypeName;
        QByteArray contentType;
    } cases[] = {
        {{}, "Content-Type", ""},
        {{{"x-oss-meta-origin", "desktop"}}, "Content-Type", ""},
        {{{"CONTENT-type", "image/png"}, {"x-oss-meta-origin", "desktop"}}, "CONTENT-type", "image/png"},
    };
    FileTools tools(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.headers).toJson().toStdString());
        // Records are cleared per row so puts() holds only this row's single PUT of the 100-byte
        // file.
        fake.storage().clearRecords();
        fake.multipart.partHeaders = c.headers;
        ASSERT_TRUE(upload(tools, path).ok());
        ASSERT_EQ(fake.storage().puts().size(), 1);
        const StoragePut put = fake.storage().puts().first();
        // Exactly one content-type header, matched ignoring case: the default empty one when the
        // part names none, otherwise the part's own with its own spelling.
        int contentTypes = 0;
        for (const auto& [name, value] : put.headers) {
            if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
                ++contentTypes;
                EXPECT_EQ(name, c.contentTypeName);
                EXPECT_EQ(value, c.contentType);
            }
        }
        EXPECT_EQ(contentTypes, 1);
        if (c.headers.contains("x-oss-meta-origin")) {
            EXPECT_EQ(put.header("x-oss-meta-origin"), QByteArray("desktop"));
        }
    }
}

TEST_F(MultipartUploadTest, NothingIsSentForAnEmptyOrMissingFile)
{
    FileTools tools(config());
    // Both an empty file and a missing path fail with code -10 before anything is sent.
    for (const QString& path : {makeFile(QStringLiteral("empty.txt"), {}), dir.filePath(QStringLiteral("gone.txt"))}) {
        SCOPED_TRACE(path.toStdString());
        const auto result = upload(tools, path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, QStringLiteral("FileTools"));
        EXPECT_EQ(result.error().code, -10);
        EXPECT_EQ(result.error().description, QStringLiteral("文件为空或无法读取大小"));
    }

    // Not even init went out.
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_TRUE(fake.storage().puts().isEmpty());
}

// An init answer without upload id or parts fails as the service client's error; nothing was opened,
// so nothing is aborted.
TEST_F(MultipartUploadTest, UnusableInitAnswerFailsWithoutAbort)
{
    const QString path = makeFile(QStringLiteral("a.txt"), test::patternedBytes(10));
    const QString partUrl = fake.storage().partUrl(QStringLiteral("k"), QStringLiteral("U9"), 1);
    // Each row queues one init answer. Code -1 rows decode but are unusable: no upload id in the
    // envelope, a part without uploadUrl (which empties the list), or an empty uploadId. The 503
    // row surfaces as the HTTP status.
    struct Case {
        FakeReply reply;
        QString domain;
        int code;
    } cases[] = {
        {FakeReply::json({{"data", QJsonObject{{"key", "k"}}}}), "QRCodeService", -1},
        {FakeReply::json({{"key", "k"}, {"uploadId", "U9"}, {"parts", QJsonArray{QJsonObject{{"partNumber", 1}}}}}), "QRCodeService", -1},
        {FakeReply::json({{"key", "k"}, {"uploadId", ""}, {"parts", QJsonArray{QJsonObject{{"partNumber", 1}, {"uploadUrl", partUrl}}}}}),
         "QRCodeService", -1},
        {FakeReply::text("{\"error\":\"busy\"}", 503), "QRCodeService", 503},
    };
    FileTools tools(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        fake.clearRequests();
        fake.enqueue("POST", kInitPath, c.reply);
        const auto result = upload(tools, path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, c.domain);
        EXPECT_EQ(result.error().code, c.code);
        // The description echoes the answer body, with presigned queries redacted.
        if (c.code == -1) {
            EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("multipartInit 返回缺少 uploadId 或 parts，body=")));
            // The body is shown without the presigned URLs' queries.
            EXPECT_FALSE(result.error().description.contains(QStringLiteral("Signature")));
        }
        // No usable upload id came back, so init is the only request and no abort is sent.
        EXPECT_EQ(fake.count(kAbortPath), 0);
        EXPECT_EQ(fake.requests().size(), 1);
    }
    EXPECT_TRUE(fake.storage().puts().isEmpty());
}

// The service's {"data": …} envelope is read like a bare answer (the client's shared decoding rule).
TEST_F(MultipartUploadTest, WrappedInitAnswerIsUsed)
{
    // The data envelope and snake_case keys together still decode; 3 KiB fits in one default part.
    fake.wrapAnswers = true;
    fake.multipart.snakeCase = true;
    FileTools tools(config());
    const auto result = upload(tools, makeFile(QStringLiteral("a.txt"), test::patternedBytes(3 * KiB)));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(fake.storage().puts().size(), 1);
}

// With ten parts the window holds `concurrency` PUTs: never more, and a new one starts as soon as one
// ends (a slow first part does not hold the others back).
TEST_F(MultipartUploadTest, PartsRunInASlidingWindow)
{
    // 640 KiB in 64 KiB parts gives exactly ten parts.
    const QString path = makeFile(QStringLiteral("ten.bin"), test::patternedBytes(10 * 64 * KiB));
    struct Case {
        int concurrency;
        int maxInFlight;
        int delayMs;      // each part's answer
        int firstDelayMs; // part 1's answer
    } cases[] = {{4, 4, 20, 400}, {0, 1, 10, 10}, {-3, 1, 10, 10}, {20, 10, 100, 100}};
    FileTools tools(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.concurrency);
        FakeObjectStorage& storage = fake.storage();
        storage.clearRecords();
        storage.replyDelayMs = c.delayMs;
        // Part 1 can answer more slowly than the rest, so the test can see whether the window
        // keeps moving.
        storage.partDelayMs = {{1, c.firstDelayMs}};
        UploadOptions options;
        options.partSize = 64 * KiB;
        options.concurrency = c.concurrency;
        ASSERT_TRUE(upload(tools, path, options).ok());
        EXPECT_EQ(storage.maxInFlight(), c.maxInFlight);
        EXPECT_EQ(storage.puts().size(), 10);
        // Only rows where part 1 is slower check that its end is the last event recorded.
        if (c.firstDelayMs > c.delayMs) {
            // Parts 2–10 all went through while part 1 was still in flight.
            const QStringList events = storage.events();
            EXPECT_EQ(events.last(), QStringLiteral("end 1")) << events.join(QLatin1Char(',')).toStdString();
        }
    }
}

// Slices go to the parts in the order the service lists them; complete names them in ascending order.
TEST_F(MultipartUploadTest, PartsListedOutOfOrderGetSlicesInListOrder)
{
    const QByteArray content = test::patternedBytes(12 * MiB);
    // The fake lists the parts in the order 3, 1, 2 in its init answer.
    fake.multipart.listOrder = {3, 1, 2};
    FileTools tools(config());
    ASSERT_TRUE(upload(tools, makeFile(QStringLiteral("a.bin"), content)).ok());

    // The object still assembles to the full 12 MiB once complete puts the parts back in number
    // order.
    EXPECT_EQ(fake.storage().object(fake.multipartUploads()[0].key)->size, 12 * MiB);
    const QJsonArray completed = fake.requestsTo(kCompletePath).value(0).json().value("parts").toArray();
    ASSERT_EQ(completed.size(), 3);
    EXPECT_EQ(completed[0].toObject().value("partNumber").toInt(), 1);
    EXPECT_EQ(completed[2].toObject().value("partNumber").toInt(), 3);
    // Part number 3 was listed first, so it carries the file's first 5 MiB; part 2, listed last, the 2 MiB tail.
    EXPECT_EQ(fake.storage().putsFor(3).value(0).body, content.left(5 * MiB));
    EXPECT_EQ(fake.storage().putsFor(1).value(0).body, content.mid(5 * MiB, 5 * MiB));
    EXPECT_EQ(fake.storage().putsFor(2).value(0).body, content.mid(10 * MiB));
}

// The answer's part size (lenient) and part count decide the slices.
TEST_F(MultipartUploadTest, ServerPartSizeAndCountDecideTheSlices)
{
    const QString path = makeFile(QStringLiteral("a.bin"), test::patternedBytes(12 * MiB));
    struct Case {
        std::optional<QJsonValue> partSize;
        std::optional<int> partCount;
        QList<qint64> sizes;
        bool countWarning;
    } cases[] = {
        {QJsonValue("8388608"), std::nullopt, {8 * MiB, 4 * MiB}, false},
        {QJsonValue("abc"), std::nullopt, {5 * MiB, 5 * MiB, 2 * MiB}, false},
        {std::nullopt, 2, {5 * MiB, 7 * MiB}, true},
        {std::nullopt, 1, {12 * MiB}, true},
    };
    FileTools tools(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        fake.storage().clearRecords();
        // Logs are cleared per row because the warning check looks for a prefix anywhere in the
        // capture.
        logs.clear();
        fake.multipart.partSize = c.partSize;
        fake.multipart.partCount = c.partCount;
        const auto result = upload(tools, path);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_EQ(putSizes(), c.sizes);
        // The warning appears only when the three slices from 12 MiB / 5 MiB differ from the
        // server's part count.
        EXPECT_EQ(logs.containsPrefix(QStringLiteral("multipart 切片数(3) 与服务端 parts(")), c.countWarning);
    }
}

// Every failure after a valid init sends the abort once and reports the failure that started it,
// also when the abort itself fails.
TEST_F(MultipartUploadTest, FailuresAfterInitAbortOnce)
{
    // setup scripts the fakes for one failure, and domain, code and description are what the
    // upload must report.
    struct Case {
        const char* name;
        std::function<void(MultipartUploadTest&)> setup;
        QString domain;
        int code;
        QString description; // prefix
        int puts;            // -1: any number
    };
    // Queues an init answer whose single part uses the given URL, so a row can test URL checks
    // before any PUT.
    const auto customInit = [](MultipartUploadTest& t, const QString& url) {
        t.fake.enqueue("POST", kInitPath,
                       FakeReply::json({{"key", "k"}, {"uploadId", "U1"},
                                        {"parts", QJsonArray{QJsonObject{{"partNumber", 1}, {"uploadUrl", url}}}}}));
    };
    // A count of 0 PUTs marks failures found before any part is sent. These are four parts against
    // three slices, an http URL (-1022, with its query redacted), and a malformed one (-1000).
    // Complete refused comes after all three PUTs succeeded.
    const Case cases[] = {
        {"part refused", [](MultipartUploadTest& t) { t.fake.storage().failPart(2, 403, "<Error>AccessDenied</Error>"); },
         "FileTools", 403, "分片 PUT 失败 part=2 status=403 body=<Error>AccessDenied</Error>", -1},
        {"part refused, abort refused",
         [](MultipartUploadTest& t) {
             t.fake.storage().failPart(1, 403, "denied");
             t.fake.enqueue("POST", kAbortPath, FakeReply::text("{}", 500));
         },
         "FileTools", 403, "分片 PUT 失败 part=1 status=403 body=denied", -1},
        {"no ETag and no part id", [](MultipartUploadTest& t) { t.fake.storage().sendETag = false; }, "FileTools", -12,
         "分片 PUT 成功但拿不到 ETag/partId  part=", -1},
        {"more parts than slices", [](MultipartUploadTest& t) { t.fake.multipart.partCount = 4; }, "FileTools", -13,
         "服务端分片数多于文件切片数 parts=4 slices=3", 0},
        {"complete refused", [](MultipartUploadTest& t) { t.fake.enqueue("POST", kCompletePath, FakeReply::text("{}", 500)); },
         "QRCodeService", 500, "请求失败(status=500)", 3},
        {"part never answered",
         [](MultipartUploadTest& t) {
             // Part 3 never gets an answer; the 300 ms part time-out turns this into -1001.
             t.fake.storage().hangParts = {3};
             t.partTimeout = Ms{300};
         },
         "HTTPClient", -1001, "请求超时", -1},
        {"file shrank after the size check",
         [](MultipartUploadTest& t) {
             // The file is cut to 6 MiB when init arrives, after its 12 MiB size was taken, so a
             // later slice reads short and fails with -11.
             t.fake.onRequest = [&t](const RecordedRequest& r) {
                 if (r.path() == kInitPath) {
                     QFile::resize(t.dir.filePath(QStringLiteral("a.bin")), 6 * MiB);
                 }
             };
         },
         "FileTools", -11, "分片读取大小不符 part=", -1},
        {"plain http to another host",
         [customInit](MultipartUploadTest& t) { customInit(t, QStringLiteral("http://storage.example.invalid/k?sig=1")); },
         "URL", -1022, "分片地址必须使用 https：http://storage.example.invalid/k?<redacted>", 0},
        {"malformed part URL", [customInit](MultipartUploadTest& t) { customInit(t, QStringLiteral("https://h/a b?sig=1")); },
         "URL", -1000, "无效的 URL", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake, its storage, the hooks and the logs live across the whole table, so each is
        // reset before the next row's setup.
        fake.clearRequests();
        fake.storage().clearRecords();
        fake.storage().resetScript();
        fake.onRequest = nullptr;
        fake.multipart = {};
        partTimeout = Ms{5000};
        logs.clear();
        const QString path = makeFile(QStringLiteral("a.bin"), test::patternedBytes(12 * MiB));
        // setup runs before the config is built, so a shortened partTimeout reaches this row's
        // FileTools.
        c.setup(*this);
        FileToolsConfig cfg = config();
        cfg.partHttp.inactivityTimeout = partTimeout;
        FileTools tools(cfg);

        const auto result = upload(tools, path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, c.domain);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_TRUE(result.error().description.startsWith(c.description)) << result.error().description.toStdString();
        // A part without any answer is reported as soon as its abort is sent.
        EXPECT_TRUE(waitFor([&] { return fake.count(kAbortPath) >= 1; }));
        // Lets any second abort land before the count is checked to be exactly one.
        processEvents();
        EXPECT_EQ(fake.count(kAbortPath), 1);
        EXPECT_TRUE(logs.containsPrefix(QStringLiteral("multipart upload 失败，触发 abort  key=")));
        if (c.puts >= 0) {
            EXPECT_EQ(fake.storage().puts().size(), c.puts);
        }
        // The upload reports the part failure, and the abort's own 500 appears only in the log.
        if (QString::fromLatin1(c.name).contains(QStringLiteral("abort refused"))) {
            EXPECT_TRUE(logs.containsPrefix(QStringLiteral("multipart abort 失败：请求失败(status=500)")));
        }
        // Nothing is left running once the upload has reported.
        EXPECT_TRUE(waitFor([&] { return fake.storage().inFlight() == 0; }));
    }
    // No row's upload was ever completed on the service side.
    for (const auto& u : fake.multipartUploads()) {
        EXPECT_FALSE(u.completed);
    }
}

// A part that gets no answer at all, from a storage and a service both gone silent: the failure comes at
// the part's time-out, not a service time-out later when the abort would give up too.
TEST_F(MultipartUploadTest, APartWithoutAnyAnswerIsReportedWithoutWaitingForTheAbort)
{
    // Both the part PUT and the abort get no answer.
    fake.storage().hangParts = {1};
    fake.enqueue("POST", kAbortPath, FakeReply::hanging());
    FileToolsConfig cfg = config(); // the abort would give up after 5 s
    cfg.partHttp.inactivityTimeout = Ms{300};
    FileTools tools(cfg);
    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = upload(tools, makeFile(QStringLiteral("a.bin"), test::patternedBytes(1000)));
    // The result came after the 300 ms part time-out, well before the 5 s service time-out that
    // the hanging abort would take.
    EXPECT_LT(elapsed.elapsed(), 5000);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, -1001);
    // The abort is still sent exactly once, even though its answer is never awaited.
    EXPECT_TRUE(waitFor([&] { return fake.count(kAbortPath) == 1; }));
}

TEST_F(MultipartUploadTest, PartIdStandsInForAMissingETag)
{
    fake.storage().sendETag = false;
    // With no ETag header, the part ids that init lists supply the etag sent in complete.
    fake.multipart.partIds = true;
    FileTools tools(config());
    UploadOptions options;
    // 3 KiB in 1 KiB parts gives three parts, so the middle one's etag is pid-2.
    options.partSize = 1 * KiB;
    ASSERT_TRUE(upload(tools, makeFile(QStringLiteral("a.bin"), test::patternedBytes(3 * KiB)), options).ok());
    const QJsonArray completed = fake.requestsTo(kCompletePath).value(0).json().value("parts").toArray();
    ASSERT_EQ(completed.size(), 3);
    EXPECT_EQ(completed[1].toObject().value("etag").toString(), QStringLiteral("pid-2"));
}

// A provider recognised by one upload stays in effect for a later one whose part host says nothing.
TEST_F(MultipartUploadTest, RecognisedProviderCarriesOver)
{
    FileToolsConfig cfg = config();
    cfg.blobHostSuffix = QStringLiteral("localhost"); // stands in for the blob service's host suffix
    FileTools tools(cfg);
    // Before any upload the provider is oss.
    EXPECT_EQ(tools.provider(), FileTools::StorageProvider::oss);
    const QString path = makeFile(QStringLiteral("a.txt"), test::patternedBytes(100));

    // The part URLs now have a host ending in the configured blob suffix, so the first upload
    // switches the provider to azure.
    fake.storage().host = QStringLiteral("localhost");
    ASSERT_TRUE(upload(tools, path).ok());
    EXPECT_EQ(tools.provider(), FileTools::StorageProvider::azure);
    EXPECT_TRUE(logs.containsPrefix(QStringLiteral("multipart 检测到存储提供方：Azure url=http://localhost:")));

    fake.storage().host = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(upload(tools, path).ok());
    EXPECT_EQ(tools.provider(), FileTools::StorageProvider::azure);
    EXPECT_TRUE(logs.contains(QStringLiteral("无法从预签名 URL 推断存储提供方，回退到当前 provider=azure")));
}
