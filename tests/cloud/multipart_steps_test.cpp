// The pure steps of a multipart upload: slicing, the init answer, URL handling, ETags, answer framing.
#include "account/json_decoding.h"
#include "cloud/file_tools.h"
#include "cloud/multipart_models.h"
#include "cloud/storage_url_text.h"
#include "net/raw_http_put.h"

#include <gtest/gtest.h>

using namespace tn;

namespace {

// Checks, without any network, the pure helpers a multipart upload relies on. They cover how a
// file is cut into part lengths from the requested size and the server's part count, how the init
// answer is decoded and its part size chosen, and how presigned URLs are rewritten and cut down.
// They also cover how a part's ETag is picked, how a raw PUT target and head are built from a URL,
// and how an answer is framed from raw bytes. Each test feeds a table of inputs to one static
// helper or one small object and compares the result exactly, so a changed rule shows up as one
// failing row.
constexpr qint64 MiB = 1024 * 1024;

} // namespace

TEST(MultipartStepsTest, SlicesFollowThePartSizeAndTheServersCount)
{
    // One row: the file length, the requested part size, the number of parts the server listed,
    // and the exact slice lengths expected, where an empty list means no slicing at all.
    struct Case {
        qint64 total, partSize;
        qsizetype parts;
        QList<qint64> sizes;
    } cases[] = {
        {12 * MiB, 5 * MiB, 3, {5 * MiB, 5 * MiB, 2 * MiB}},
        {10 * MiB, 5 * MiB, 2, {5 * MiB, 5 * MiB}},
        {12 * MiB, 5 * MiB, 2, {5 * MiB, 7 * MiB}}, // the server's count wins; the last slice takes the rest
        {12 * MiB, 5 * MiB, 1, {12 * MiB}},
        {12 * MiB, 5 * MiB, 4, {5 * MiB, 5 * MiB, 2 * MiB}}, // fewer slices than parts: the caller refuses
        {0, 5 * MiB, 3, {}},
        {12 * MiB, 0, 3, {}},
        {12 * MiB, -1, 3, {}},
        {1024 * MiB, 1, 3, {1, 1, 1024 * MiB - 2}}, // a tiny part size builds no huge list
    };
    // Trace of the capped row: 12 MiB with 5 MiB parts but only 2 server parts gives one 5 MiB
    // slice, and the last slice takes the remaining 12 - 5 = 7 MiB. A zero total or a part size of
    // 0 or -1 yields an empty list rather than an error.
    for (const auto& c : cases) {
        // The rows have no names, so the trace labels a failure with its total, part size and part
        // count.
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.partSize << " parts=" << c.parts);
        EXPECT_EQ(FileTools::makePartSizes(c.total, c.partSize, c.parts), c.sizes);
    }
    // sliceCount rounds up: 12 MiB over 5 MiB is two full slices plus a 2 MiB remainder, so 3. A
    // 1-byte part size gives 1024 * MiB without building any list.
    EXPECT_EQ(FileTools::sliceCount(12 * MiB, 5 * MiB), 3);
    EXPECT_EQ(FileTools::sliceCount(1024 * MiB, 1), 1024 * MiB);
    EXPECT_EQ(FileTools::sliceCount(0, 5), 0);
}

// The init answer decodes with the service's rule; partSize is lenient and falls back to the request.
TEST(MultipartStepsTest, InitAnswerDecoding)
{
    // One valid part entry shared by most rows, so each row varies only the top-level fields under
    // test.
    const QByteArray part = R"({"partNumber":1,"uploadUrl":"https://h/p?x=1"})";
    // Every row must decode with upload id "u"; only the part size actually used and the number of
    // parts kept vary.
    struct Case {
        QByteArray body;
        qint64 effectivePartSize; // with 5 MiB requested
        int parts;
    } cases[] = {
        {R"({"key":"k","uploadId":"u","partSize":"8388608","parts":[)" + part + "]}", 8 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":"+8388608","parts":[)" + part + "]}", 8 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":8388608,"parts":[)" + part + "]}", 8 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":"","parts":[)" + part + "]}", 5 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":"abc","parts":[)" + part + "]}", 5 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":0,"parts":[)" + part + "]}", 5 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":-1,"parts":[)" + part + "]}", 5 * MiB, 1},
        {R"({"key":"k","uploadId":"u","partSize":1.5,"parts":[)" + part + "]}", 5 * MiB, 1},
        {R"({"key":"k","uploadId":"u","parts":[)" + part + "]}", 5 * MiB, 1},
        // Snake case keys, in the parts too.
        {R"({"key":"k","upload_id":"u","part_size":"8388608","parts":[{"part_number":1,"upload_url":"https://h/p"}]})", 8 * MiB, 1},
        // One element without uploadUrl, or with headers that are not all strings, empties the list.
        {R"({"key":"k","uploadId":"u","parts":[)" + part + R"(,{"partNumber":2}]})", 5 * MiB, 0},
        {R"({"key":"k","uploadId":"u","parts":[{"partNumber":1,"uploadUrl":"u","headers":{"a":1}}]})", 5 * MiB, 0},
        {R"({"key":"k","uploadId":"u","parts":[{"partNumber":"1","uploadUrl":"u"}]})", 5 * MiB, 0},
        // The service's {"data": …} envelope.
        {R"({"data":{"key":"k","uploadId":"u","partSize":"8388608","parts":[)" + part + "]}}", 8 * MiB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const auto decoded = decodeResponse<MultipartInitResponse>(c.body);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->uploadId, QStringLiteral("u"));
        // The part size in use is the decoded one when it is a positive whole number: "8388608",
        // "+8388608" and 8388608 all give 8 MiB. "", "abc", 0, -1, 1.5 and a missing key all fall
        // back to the 5 MiB requested.
        EXPECT_EQ(FileTools::effectivePartSize(decoded->partSize, 5 * MiB), c.effectivePartSize);
        // Rows expecting 0 parts still decode successfully. One bad element, including a string
        // partNumber, empties the whole list, so later steps never see a partial list.
        EXPECT_EQ(decoded->parts.size(), c.parts);
    }

    // Checks the optional part fields: the headers object becomes a raw header list of name/value
    // pairs, and partId is kept as given.
    const auto full = decodeResponse<MultipartInitResponse>(
        R"({"uploadId":7,"parts":[{"partNumber":2,"uploadUrl":"https://h/p","headers":{"Content-Type":"image/png"},"partId":"b2"}]})");
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->uploadId.isEmpty()); // a member of another type takes its default
    ASSERT_EQ(full->parts.size(), 1);
    EXPECT_EQ(full->parts[0].partNumber, 2);
    EXPECT_EQ(full->parts[0].headers, (RawHeaderList{{"Content-Type", "image/png"}}));
    EXPECT_EQ(full->parts[0].partId, QStringLiteral("b2"));
}

TEST(MultipartStepsTest, PresignedUrlsKeepEveryByteButThePlusInQueryValues)
{
    // in is the URL as the service sends it; out is the exact string the part PUT must use.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://h/a+b/c?sig=ab+c%2Fd&x=1", "https://h/a+b/c?sig=ab%2Bc%2Fd&x=1"},
        {"https://h/p?a=1+1=2&flag&b+c=d+e", "https://h/p?a=1%2B1=2&flag&b+c=d%2Be"},
        {"https://h/p?x=%7E+#frag+ment", "https://h/p?x=%7E%2B#frag+ment"},
        {"https://h/p", "https://h/p"},
        {"https://h/p?", "https://h/p?"},
        {"https://h/p?+", "https://h/p?+"},
    };
    // In the first row the path's "+" and the "%2F" escape stay, and only the "+" inside the sig
    // value becomes "%2B". The second row shows that query keys ("b+c") and a flag without "=" are
    // untouched, and the third that the fragment keeps its "+". The last three show that a URL
    // with no query, an empty query or a bare "+" query comes back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(FileTools::normalizePresignedURL(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
}

TEST(MultipartStepsTest, PartETagResolution)
{
    using Opt = std::optional<QByteArray>;
    // The response ETag wins over the part id once its surrounding quotes are stripped. A
    // quoted-empty or absent ETag falls back to the part id, and with neither the result is an
    // empty string.
    EXPECT_EQ(FileTools::resolvePartETag(Opt("\"abc\""), std::nullopt), QStringLiteral("abc"));
    EXPECT_EQ(FileTools::resolvePartETag(Opt("abc"), QStringLiteral("pid")), QStringLiteral("abc"));
    EXPECT_EQ(FileTools::resolvePartETag(Opt("\"\""), QStringLiteral("pid")), QStringLiteral("pid"));
    EXPECT_EQ(FileTools::resolvePartETag(std::nullopt, QStringLiteral("pid")), QStringLiteral("pid"));
    EXPECT_EQ(FileTools::resolvePartETag(std::nullopt, std::nullopt), QString());
    EXPECT_EQ(FileTools::resolvePartETag(Opt(""), QString()), QString());
}

TEST(MultipartStepsTest, DownloadUrlIsThePartUrlWithoutItsQuery)
{
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QStringLiteral("https://h/p?x=1")), QStringLiteral("https://h/p"));
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QStringLiteral("https://h/p")), QStringLiteral("https://h/p"));
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QStringLiteral("https://h/p?x=1?y")), QStringLiteral("https://h/p"));
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QStringLiteral("??x=1")), QStringLiteral("x=1"));
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QStringLiteral("???")), QString());
    EXPECT_EQ(FileTools::downloadURLFromPartURL(QString()), QString());
}

TEST(MultipartStepsTest, ProviderFromThePartUrlsHost)
{
    // Detection matches the host against the two configured suffixes, ignoring case: the
    // upper-case "BLOB" host still gives azure. A host matching neither, text that is not a URL,
    // and an empty string all give no provider.
    FileToolsConfig config;
    config.ossDomain = QStringLiteral("aliyuncs.com");
    config.blobHostSuffix = QStringLiteral("blob.core.windows.net");
    const FileTools tools(config);
    using P = FileTools::StorageProvider;
    EXPECT_EQ(tools.detectStorageProvider(QStringLiteral("https://acct.BLOB.core.windows.net/c/k?sig=1")), P::azure);
    EXPECT_EQ(tools.detectStorageProvider(QStringLiteral("https://bucket.oss-cn-beijing.aliyuncs.com/k?Signature=a+b")), P::oss);
    EXPECT_EQ(tools.detectStorageProvider(QStringLiteral("https://s3.example.com/k")), std::nullopt);
    EXPECT_EQ(tools.detectStorageProvider(QStringLiteral("not a url")), std::nullopt);
    EXPECT_EQ(tools.detectStorageProvider(QString()), std::nullopt);
}

TEST(MultipartStepsTest, RequestTargetIsTheUrlsOwnBytes)
{
    // The request target is the URL's own bytes: dot segments, double slashes, percent escapes and
    // the "+" are not normalised, while user info and the fragment are dropped. The host is
    // lower-cased for connecting, but the Host header keeps its original case and the explicit
    // port.
    const auto t = RawHttpTarget::parse("https://user@Bucket.example.com:8443/a%2Fb/./%7E..//c?x=%7E+&y#frag");
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t->tls);
    EXPECT_EQ(t->host, QStringLiteral("bucket.example.com"));
    EXPECT_EQ(t->port, 8443);
    EXPECT_EQ(t->hostHeader, QByteArray("Bucket.example.com:8443"));
    EXPECT_EQ(t->requestTarget, QByteArray("/a%2Fb/./%7E..//c?x=%7E+&y"));

    // A URL with no path gets "/" before its query, and the default port follows the scheme, 80
    // for http. The IPv6 brackets are removed from host.
    const auto bare = RawHttpTarget::parse("http://[::1]?q=1");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->port, 80);
    EXPECT_EQ(bare->host, QStringLiteral("::1"));
    EXPECT_EQ(bare->requestTarget, QByteArray("/?q=1"));

    // Refused inputs: a raw space, non-ASCII bytes, a scheme other than http or https, an empty
    // host, a relative URL, and CR LF inside the URL. Every refusal carries the same "URL" domain
    // and code -1000.
    for (const QByteArray& bad : {QByteArray("https://h/a b"), QByteArray("https://h/\xC3\xA4"), QByteArray("ftp://h/x"),
                                 QByteArray("https:///x"), QByteArray("/relative"), QByteArray("https://h/x\r\nEvil: 1")}) {
        const auto r = RawHttpTarget::parse(bad);
        ASSERT_FALSE(r.ok()) << bad.toStdString();
        EXPECT_EQ(r.error().domain, QStringLiteral("URL"));
        EXPECT_EQ(r.error().code, -1000);
    }
}

TEST(MultipartStepsTest, RequestHeadCopiesPartHeadersAndOwnsTheFraming)
{
    const auto target = RawHttpTarget::parse("https://h.example/k?s=1");
    ASSERT_TRUE(target.ok());
    // With no part headers the head still holds an empty Content-Type line, the length passed in
    // as Content-Length, and Connection: close. Each line ends in CR LF, and a blank line closes
    // the head.
    const auto plain = RawHttpPut::requestHead(*target, {}, 5);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), QByteArray("PUT /k?s=1 HTTP/1.1\r\nHost: h.example\r\nContent-Type:\r\nContent-Length: 5\r\n"
                                        "Connection: close\r\n\r\n"));

    // Part headers keep their order and name case, but the writer owns the framing. The supplied
    // Host is dropped in favour of the target's, Content-Length is 5 whatever the part says, and a
    // supplied Content-Type of any case replaces the default empty one.
    const auto typed = RawHttpPut::requestHead(
        *target, {{"x-ms-blob-type", "BlockBlob"}, {"CONTENT-TYPE", "image/png"}, {"Content-Length", "1"}, {"Host", "evil"}}, 5);
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(typed.value(), QByteArray("PUT /k?s=1 HTTP/1.1\r\nHost: h.example\r\nx-ms-blob-type: BlockBlob\r\n"
                                        "CONTENT-TYPE: image/png\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"));

    // A value holding CR LF or a name holding a space makes the whole head fail instead of being
    // written.
    EXPECT_FALSE(RawHttpPut::requestHead(*target, {{"X-A", "1\r\nEvil: 1"}}, 5).ok());
    EXPECT_FALSE(RawHttpPut::requestHead(*target, {{"Bad Name", "1"}}, 5).ok());
}

TEST(MultipartStepsTest, AnswerFraming)
{
    using S = HttpResponseParser::State;
    // wire is the full byte stream; state, status and body are what the parser reports after it
    // has been fed.
    struct Case {
        QByteArray wire;
        bool closed; // the connection ends after the bytes
        S state;
        int status;
        QByteArray body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 3\r\n\r\nabcEXTRA", false, S::Done, 200, "abc"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", false, S::Done, 403, "no"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n", false, S::Done, 200, "abcde"},
        {"HTTP/1.0 500 Oops\nServer: x\n\nuntil the end", true, S::Done, 500, "until the end"},
        {"HTTP/1.1 204 No Content\r\n\r\n", false, S::Done, 204, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, S::NeedMore, 200, "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, S::Error, 200, "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", false, S::Error, 200, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, S::Error, 200, ""},
        {"SSH-2.0-OpenSSH\r\n", false, S::Error, -1, ""},
    };
    // The rows cover several cases. A Content-Length body stops at its length and ignores trailing
    // bytes. A 100 Continue head is skipped in favour of the final status. Chunk extensions and
    // trailers are accepted. An HTTP/1.0 head with bare LF reads its body until close. A short
    // body waits while the connection is open and errors once it closes. A negative length, a
    // non-hex chunk size, or a non-HTTP first line (status -1) fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire.toStdString());
        // 1024 is the body cap, far above every row's body.
        HttpResponseParser parser(1024);
        // Byte by byte, as a slow connection delivers it.
        S state = S::NeedMore;
        for (const char ch : c.wire) {
            state = parser.feed(QByteArray(1, ch));
            if (state != S::NeedMore) {
                break;
            }
        }
        // finish is called only when the connection ends before the parser has decided. It turns a
        // read-until-close body into Done and a body shorter than its Content-Length into Error.
        if (c.closed && state == S::NeedMore) {
            state = parser.finish();
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(parser.status(), c.status);
        EXPECT_EQ(parser.body(), c.body);
    }

    // With a cap of 4 the parser still reaches Done for a 10-byte body but keeps only its first 4
    // bytes.
    HttpResponseParser capped(4);
    EXPECT_EQ(capped.feed("HTTP/1.1 500 X\r\nContent-Length: 10\r\n\r\n0123456789"), S::Done);
    EXPECT_EQ(capped.body(), QByteArray("0123"));
}

TEST(MultipartStepsTest, UrlsInLogTextLoseTheirQuery)
{
    // Everything after the "?" is replaced by the marker, including the fragment; a URL without a
    // query is returned unchanged.
    EXPECT_EQ(StorageUrlText::redactedUrl(QStringLiteral("https://h/p?Signature=abc#f")), QStringLiteral("https://h/p?<redacted>"));
    EXPECT_EQ(StorageUrlText::redactedUrl(QStringLiteral("https://h/p")), QStringLiteral("https://h/p"));
    // URLs are found inside free text, including the JSON-escaped "https:\/\/" form. Each query is
    // redacted up to the closing quote, and the surrounding JSON is left intact.
    EXPECT_EQ(StorageUrlText::redactUrlQueries(
                  QStringLiteral(R"({"parts":[{"uploadUrl":"https://h/p?sig=a+b","x":1},{"uploadUrl":"https:\/\/h\/q?sig=c"}]})")),
              QStringLiteral(R"({"parts":[{"uploadUrl":"https://h/p?<redacted>","x":1},{"uploadUrl":"https:\/\/h\/q?<redacted>"}]})"));
}
