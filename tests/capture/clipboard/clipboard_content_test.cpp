// What copied content turns into: text limits, supported files, pasteboard reading, the change filter,
// and the HEAD check's verdicts.
#include "capture/clipboard/clipboard_change_filter.h"
#include "capture/clipboard/object_head_check.h"
#include "capture/clipboard/pasteboard_reading.h"
#include "capture/supported_files.h"
#include "capture/text_limits.h"
#include "core/app_logger.h"
#include "platform/mime_data_content.h"

#include "support/images.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtEndian>

using namespace tn;
using tn::test::encodedImage;

namespace {

// Adapts a QMimeData to the content interface that readClipboardItem takes, so each case can be
// built with plain QMimeData setters.
ClipboardItem read(const QMimeData& data)
{
    MimeDataContent content(data);
    return readClipboardItem(content);
}

// Uses the same adapter for isMarkedSecret, so the secret-hint cases only need to add formats to a
// QMimeData.
bool secretIn(const QMimeData& data)
{
    MimeDataContent content(data);
    return isMarkedSecret(content);
}

} // namespace

// Each case checks two things: the cut's UTF-8 length equals the expected byte count, and the cut
// is a prefix of the input, so truncation only drops characters from the end. For "ab中" with limit
// 4, a and b take 2 bytes and 中 needs 3 more, and 5 exceeds 4, so the result is "ab" at 2 bytes.
TEST(TruncateUTF8, CutsBeforeTheScalarThatWouldNotFit)
{
    struct Case {
        QString text;
        qsizetype limit;
        qsizetype expectedBytes;
    };
    // Every character here is one UTF-8 byte, so this string is exactly at the 204800 limit and
    // one more 'a' gives 204801 bytes, which must be cut back.
    const QString a(204800, QLatin1Char('a'));
    // In the emoji case, 204797 one-byte letters plus the 4-byte emoji make 204801 bytes, so the
    // whole emoji goes rather than a partial sequence. In the last case, the 2-byte é cannot fit a
    // 1-byte limit, which leaves nothing.
    const std::vector<Case> cases{
        {QString(), 10, 0},
        {a, 204800, 204800},
        {a + QLatin1Char('a'), 204800, 204800},
        {QString(204797, QLatin1Char('a')) + QStringLiteral("😀"), 204800, 204797}, // 3 short of the limit
        {QStringLiteral("ab中"), 4, 2},                                              // CJK straddling
        {QStringLiteral("é"), 1, 0},                                                 // 2-byte scalar
    };
    for (const auto& c : cases) {
        const QString cut = truncateUTF8(c.text, c.limit);
        EXPECT_EQ(cut.toUtf8().size(), c.expectedBytes);
        EXPECT_TRUE(c.text.startsWith(cut));
    }
    // A combining mark beyond the limit is dropped, its letter kept.
    EXPECT_EQ(truncateUTF8(QStringLiteral("xe\u0301"), 2), QStringLiteral("xe"));
    // 2731 × "中" is 8193 bytes though only 2731 UTF-16 units.
    EXPECT_EQ(utf8Size(QString(2731, QChar(0x4E2D))), 8193);
    // The emoji is two UTF-16 units but the expected 4 shows that utf8Size counts encoded bytes,
    // not QString length.
    EXPECT_EQ(utf8Size(QStringLiteral("😀")), 4);
}

TEST(TruncateUTF8, StrictEncodingRefusesALoneSurrogate)
{
    // A well-formed string comes back as its UTF-8 bytes inside the optional.
    EXPECT_EQ(encodeUtf8Strict(QStringLiteral("中a")), QByteArray("\xe4\xb8\xad" "a"));
    QString broken = QStringLiteral("a");
    broken.append(QChar(0xD800));
    // A high surrogate with no low surrogate after it has no UTF-8 form, so the strict encoder
    // returns an empty optional instead of bytes.
    EXPECT_FALSE(encodeUtf8Strict(broken).has_value());
}

// kindOf looks only at the extension of the last path component, ignoring case. "/x.png/readme" is
// Unsupported because the dot sits in a directory name, and "noext" has no extension at all.
TEST(SupportedFiles, KindsByLowerCasedExtension)
{
    using K = SupportedFiles::Kind;
    const std::vector<std::pair<QString, K>> cases{
        {QStringLiteral("/x/Report.PDF"), K::Document}, {QStringLiteral("a.pptx"), K::Document},
        {QStringLiteral("a.ppt"), K::Document},         {QStringLiteral("/x/a.Png"), K::Image},
        {QStringLiteral("b.dng"), K::Image},            {QStringLiteral("notes.txt"), K::Unsupported},
        {QStringLiteral("/x/noext"), K::Unsupported},   {QStringLiteral("/x.png/readme"), K::Unsupported},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(SupportedFiles::kindOf(path), kind) << path.toStdString();
    }
    // These counts pin the lists: 5 document plus 17 image extensions make the 22 supported ones,
    // so changing either list means updating these numbers.
    EXPECT_EQ(SupportedFiles::supportedExtensions().size(), 22);
    EXPECT_EQ(SupportedFiles::documentExtensions().size(), 5);
    EXPECT_EQ(SupportedFiles::imageExtensions().size(), 17);

    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/a.PNG")), QUrl::fromLocalFile(QStringLiteral("/b.txt")),
                           QUrl::fromLocalFile(QStringLiteral("/c")), QUrl::fromLocalFile(QStringLiteral("/a.PNG"))};
    // The filter keeps input order and duplicates, since /a.PNG appears twice in the result. The
    // .txt file and the extension-less /c are dropped.
    EXPECT_EQ(filterSupportedURLs(urls), (QList<QUrl>{urls[0], urls[3]}));
}

TEST(PasteboardReading, FileBeforeImageBeforeText)
{
    // The temporary directory must outlive the case lambdas, which capture a and b by reference
    // and read them inside the loop below.
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.png"));
    const QString b = dir.filePath(QStringLiteral("b.pdf"));
    // The files are created empty; only their existence matters, since unreadable or missing paths
    // are expected to be skipped.
    for (const QString& path : {a, b}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    using K = ClipboardItem::Kind;
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        K kind;
    };
    const std::vector<Case> cases{
        {"uri-list of three files: the first",
         [&](QMimeData& m) {
             // The entries are CRLF-separated and the third points at a file that does not exist;
             // the first existing file is taken.
             m.setData(QStringLiteral("text/uri-list"), (QUrl::fromLocalFile(a).toEncoded() + "\r\n" + QUrl::fromLocalFile(b).toEncoded()
                                                         + "\r\nfile:///nowhere/c.png\r\n"));
         },
         K::File},
        {"gnome-copied-files",
         [&](QMimeData& m) { m.setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(b).toEncoded()); },
         K::File},
        {"uri-list and text: the file",
         [&](QMimeData& m) {
             // When both a local file URL and text are offered, the file wins over the text.
             m.setUrls({QUrl::fromLocalFile(a)});
             m.setText(QStringLiteral("a.png"));
         },
         K::File},
        {"a web link is text", [&](QMimeData& m) {
             // A remote URL is not a local file, so reading falls back to the text.
             m.setUrls({QUrl(QStringLiteral("https://example.invalid/x.png"))});
             m.setText(QStringLiteral("https://example.invalid/x.png"));
         }, K::Text},
        {"a copied folder or missing file sends nothing", [&](QMimeData& m) {
             // A folder plus a missing file yields None even though text "x" is offered: an
             // unusable file list does not fall back to the text.
             m.setUrls({QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(QStringLiteral("/nowhere/x.png"))});
             m.setText(QStringLiteral("x"));
         }, K::None},
        {"png", [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), encodedImage("PNG")); }, K::Image},
        {"tiff", [&](QMimeData& m) { m.setData(QStringLiteral("image/tiff"), encodedImage("TIFF")); }, K::Image},
        {"bmp", [&](QMimeData& m) { m.setData(QStringLiteral("image/bmp"), encodedImage("BMP")); }, K::Image},
        {"image and text: the image", [&](QMimeData& m) {
             m.setData(QStringLiteral("image/png"), encodedImage("PNG"));
             m.setText(QStringLiteral("cells"));
         }, K::Image},
        {"text", [&](QMimeData& m) { m.setText(QStringLiteral("你好")); }, K::Text},
        {"empty text", [&](QMimeData& m) { m.setText(QString()); }, K::None},
        {"nothing usable", [&](QMimeData& m) { m.setData(QStringLiteral("application/x-thing"), "x"); }, K::None},
    };
    for (const auto& c : cases) {
        // A fresh QMimeData per case keeps formats from one case out of the next.
        QMimeData data;
        c.fill(data);
        const ClipboardItem item = read(data);
        EXPECT_EQ(item.kind, c.kind) << c.name;
        if (item.kind == K::File) {
            EXPECT_TRUE(item.fileURL.isLocalFile()) << c.name;
            // File fingerprints carry a "file:" prefix, which keeps them apart from text
            // fingerprints; the next test relies on this.
            EXPECT_TRUE(item.fingerprint()->startsWith(QStringLiteral("file:"))) << c.name;
        }
        if (item.kind == K::Image) {
            // Whatever the offered type, a decodable PNG goes out.
            EXPECT_EQ(QImage::fromData(item.png, "PNG").size(), QSize(4, 3)) << c.name;
        }
    }
    QMimeData first;
    // Two existing files separated by a bare LF rather than CRLF: the first listed one is chosen,
    // so both line endings must split entries.
    first.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(a).toEncoded() + "\n" + QUrl::fromLocalFile(b).toEncoded());
    EXPECT_EQ(read(first).fileURL, QUrl::fromLocalFile(a));

}

TEST(PasteboardReading, ImagesMustDecodeAsTheirTypeAndFitTheLimits)
{
    const QByteArray png = encodedImage("PNG");
    // A PNG that claims a picture far larger than any screen: Qt's allocation limit refuses to decode it.
    QByteArray huge = png;
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so width sits at offset 16 and height at 20, both big-endian.
    qToBigEndian<quint32>(100000, huge.data() + 16); // IHDR width
    qToBigEndian<quint32>(100000, huge.data() + 20); // IHDR height
    struct Case {
        const char* name;
        QString type;
        QByteArray bytes;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"a PNG", QStringLiteral("image/png"), png, true},
        {"the PNG signature and random bytes", QStringLiteral("image/png"), png.left(8) + QByteArray(4096, '\x5a'), false},
        {"a JPEG offered as PNG", QStringLiteral("image/png"), encodedImage("JPEG"), false},
        {"a PNG of 100000 x 100000 pixels", QStringLiteral("image/png"), huge, false},
        {"a TIFF that is not one", QStringLiteral("image/tiff"), "not an image", false},
        {"a type nothing decodes", QStringLiteral("image/x-thing"), png, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked twice: directly through decodedAsPng, and through read, where a
        // recognised image type still yields an Image item even when decoding fails.
        const auto decoded = decodedAsPng(c.bytes, c.type);
        EXPECT_EQ(decoded.has_value(), c.decodes);
        QMimeData data;
        data.setData(c.type, c.bytes);
        const ClipboardItem item = read(data);
        // The image/x-thing case stops after the decodedAsPng check because read does not offer
        // that type as an image.
        if (c.type == QLatin1String("image/x-thing")) {
            continue; // not offered as an image at all
        }
        EXPECT_EQ(item.kind, ClipboardItem::Kind::Image);
        // An undecodable image keeps kind Image with an empty png, yet it still gets a
        // fingerprint.
        EXPECT_EQ(item.png.isEmpty(), !c.decodes);
        EXPECT_TRUE(item.fingerprint().has_value());
    }
    // A valid PNG comes back byte for byte equal to its input.
    EXPECT_EQ(*decodedAsPng(png, QStringLiteral("image/png")), png) << "a PNG goes out with its own bytes";

    // Over the limits: an image is not read at all, a text only in part.
    QMimeData big;
    // One byte over kMaxSentImageBytes gives kind None with limit ImageTooLarge.
    big.setData(QStringLiteral("image/png"), QByteArray(kMaxSentImageBytes + 1, '\0'));
    const ClipboardItem image = read(big);
    EXPECT_EQ(image.kind, ClipboardItem::Kind::None);
    EXPECT_EQ(image.limit, ClipboardItem::Limit::ImageTooLarge);
    QMimeData text;
    // ASCII is one byte per character, so exactly kMaxReadTextBytes characters is within the
    // limit. One more is cut to the limit, keeping kind Text and flagging TextCut.
    text.setText(QString(kMaxReadTextBytes, QLatin1Char('a')));
    EXPECT_EQ(read(text).limit, ClipboardItem::Limit::None);
    text.setText(QString(kMaxReadTextBytes + 1, QLatin1Char('a')));
    const ClipboardItem cut = read(text);
    EXPECT_EQ(cut.kind, ClipboardItem::Kind::Text);
    EXPECT_EQ(cut.limit, ClipboardItem::Limit::TextCut);
    EXPECT_EQ(cut.text.size(), kMaxReadTextBytes);
}

TEST(PasteboardReading, FingerprintsFollowTheContentThatIsSent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hello"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A file manager offers the file name as text too: the fingerprint is the file's, so the phone's
    // last text "hello" can never make the copied file look like an echo.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    data.setText(QStringLiteral("hello"));
    // The file name "hello" is offered as text too, but the item is a File, so its fingerprint
    // differs from the text fingerprint.
    EXPECT_NE(read(data).fingerprint(), textFingerprint(QStringLiteral("hello")));

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_EQ(read(text).fingerprint(), textFingerprint(QStringLiteral("hello")));
    // A trailing space changes the fingerprint, so text is fingerprinted as given, without
    // trimming.
    EXPECT_NE(textFingerprint(QStringLiteral("hello")), textFingerprint(QStringLiteral("hello ")));
    // A default item has no content and therefore no fingerprint.
    EXPECT_EQ(ClipboardItem{}.fingerprint(), std::nullopt);

    QMimeData secret;
    secret.setText(QStringLiteral("hunter2"));
    EXPECT_FALSE(secretIn(secret));
    // Adding the hint format is enough to flip the verdict; the text alone was not marked.
    secret.setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(secretIn(secret));
    // A hint offered that cannot be read (its owner gave up, or answered in another form).
    struct UnreadableHint final : PasteboardContent {
        QStringList formats() override { return {QStringLiteral("x-kde-passwordManagerHint"), QStringLiteral("text/plain")}; }
        // This fetch always fails, yet isMarkedSecret still returns true, so a listed hint that
        // cannot be read counts as secret.
        Fetch fetch(const QString&, qint64, QByteArray& bytes) override
        {
            bytes.clear();
            return Fetch::Failed;
        }
    } unreadable;
    EXPECT_TRUE(isMarkedSecret(unreadable));
}

TEST(ClipboardChangeFilter, EchoAndReownedCopies)
{
    using V = ClipboardChangeFilter::Verdict;
    const QString x = textFingerprint(QStringLiteral("X"));
    const QString abc = textFingerprint(QStringLiteral("abc"));
    const QString other = textFingerprint(QStringLiteral("other"));
    struct Case {
        const char* name;
        std::optional<QString> fingerprint;
        bool heldByManager;
        qint64 at; // abc was seen at 10000
        V verdict;
    };
    const std::vector<Case> cases{
        {"the phone's text", x, false, 20000, V::Echo},
        {"the phone's text, held by a manager", x, true, 20000, V::Echo},
        {"content without a fingerprint", std::nullopt, true, 10100, V::New},
        {"the same copy taken over at once", abc, false, 10400, V::Reowned},
        {"the same copy copied again later", abc, false, 11000, V::New},
        {"the same copy, held by a manager long after", abc, true, 3600000, V::Reowned},
        {"another content, held by a manager", other, true, 10400, V::New},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new filter with a 1000 ms window that has seen abc at 10000. The
        // nullopt note at 10050 leaves that memory intact, since abc at 10400 is still Reowned.
        ClipboardChangeFilter filter(Ms{1000});
        filter.noteSeen(abc, 10000);
        filter.noteSeen(std::nullopt, 10050); // nothing to remember
        // The second argument is the phone's last fingerprint: matching it gives Echo whatever the
        // holder or time. For abc, 10400 is 400 ms after it was seen, inside the window, so
        // Reowned. At 11000 the gap is exactly 1000, so New. When held by a manager, abc stays
        // Reowned even at 3600000, while other content is New.
        EXPECT_EQ(filter.judge(c.fingerprint, x, c.heldByManager, c.at), c.verdict);
    }
}

TEST(ObjectHeadCheck, OneLinePerOutcome)
{
    struct Case {
        int status;
        std::optional<QByteArray> length;
        QByteArray etag;
        int level;
        QString message;
    };
    // A 2xx status with a length equal to the expected 123 gives the verified line, with the ETag
    // quotes removed. A missing, unparsable or mismatched length, or status 204, gives the
    // accessible line instead. 403 has its own warning, and other statuses get a generic one.
    const std::vector<Case> cases{
        {200, QByteArray("123"), "\"abc\"", AppLogger::Info, QStringLiteral("HEAD 对象校验通过：size=123 ETag=abc")},
        {200, std::nullopt, "", AppLogger::Info, QStringLiteral("HEAD 对象可访问：status=200 Content-Length=nil ETag=")},
        {200, QByteArray("+123"), "e", AppLogger::Info, QStringLiteral("HEAD 对象校验通过：size=123 ETag=e")},
        {204, QByteArray("12x"), "e", AppLogger::Info, QStringLiteral("HEAD 对象可访问：status=204 Content-Length=12x ETag=e")},
        {200, QByteArray("124"), "e", AppLogger::Info, QStringLiteral("HEAD 对象可访问：status=200 Content-Length=124 ETag=e")},
        {403, std::nullopt, "", AppLogger::Warn, QStringLiteral("HEAD 对象返回 403（桶可能非公开读），跳过校验")},
        {500, QByteArray("123"), "", AppLogger::Warn, QStringLiteral("HEAD 对象返回异常：status=500")},
    };
    for (const auto& c : cases) {
        // The last argument is the expected object size that the parsed Content-Length is compared
        // against.
        const HeadCheckLine line = headCheckLine(c.status, c.length, c.etag, 123);
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.message, c.message);
    }
    // Leading whitespace and a bare sign are rejected, while "-0" parses as 0 and "+123" parsed as
    // 123 above.
    EXPECT_EQ(parseContentLength(" 12"), std::nullopt);
    EXPECT_EQ(parseContentLength("-"), std::nullopt);
    EXPECT_EQ(parseContentLength("-0"), 0);
}
