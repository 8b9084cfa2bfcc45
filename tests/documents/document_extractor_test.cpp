// The document text extractor: dispatch, normalisation, PDF text, the race against the time-out, the
// one-at-a-time executor, and the safety of unpacking Office packages.
#include "documents/document_text_extractor.h"
#include "documents/office_package_unpacker.h"
#include "private_temp_test.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/pdf.h"
#include "support/wait.h"
#include "zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sys/stat.h>

using namespace tn;
using tn::test::docxDocument;
using tn::test::pptxShape;
using tn::test::pptxSlide;
using tn::test::writePdf;
using tn::test::ZipBuilder;

namespace {

std::optional<ExtractionError> extractionError(const Result<QString>& result)
{
    return result.ok() ? std::nullopt : ExtractionError::from(result.error());
}

QString docxWithText(const QString& text)
{
    return docxDocument(QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(text));
}

using Extractor = tn::test::PrivateTempTest;

} // namespace

TEST(ExtractionErrors, TextsAndRoundTrip)
{
    EXPECT_EQ(ExtractionError::unsupportedFormat("ppt").description(), QStringLiteral("不支持的文档格式：ppt"));
    EXPECT_EQ(ExtractionError::invalidPDF().description(), QStringLiteral("无法读取 PDF"));
    EXPECT_EQ(ExtractionError::zipExtractionFailed().description(), QStringLiteral("Office 文档解压失败"));
    EXPECT_EQ(ExtractionError::timeout().description(), QStringLiteral("文档提取超时"));
    EXPECT_EQ(ExtractionError::from(ExtractionError::unsupportedFormat("xlsx").toAppError()), ExtractionError::unsupportedFormat("xlsx"));
    EXPECT_FALSE(ExtractionError::from(AppError::make("Other", 1, "x")).has_value());
}

TEST(Normalize, LineEndsBlankLinesAndTrimming)
{
    struct Case {
        QString input;
        QString expected;
    };
    const QChar nbsp(0x00A0);
    const QChar lineSeparator(0x2028);
    const std::vector<Case> cases = {
        {"a\r\nb\rc", "a\nb\nc"},
        {"one\r\n\r\n\r\n\r\n\r\ntwo", "one\n\ntwo"},
        {"a\n\n\nb\n\nc\n\n\n\n\n\nd", "a\n\nb\n\nc\n\nd"},
        {"a\n \n \nb", "a\n \n \nb"},
        {QString(nbsp) + " \t\nx\n" + lineSeparator + nbsp, "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(Normalize, CapCountsGraphemeClusters)
{
    const QString suffix = QStringLiteral("\n\n…（已截断）");
    EXPECT_EQ(suffix.size(), 8);
    const QString exact(100000, QLatin1Char('a'));
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(exact), exact);
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(exact + "b"), exact + suffix);

    // A thumbs-up with a skin tone (4 UTF-16 units), a family (11 units) and e + two combining marks
    // are one character each: 99998 letters plus two of them fit, a third does not.
    const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString combined = QStringLiteral("e\u0301\u0323");
    const QString base(99998, QLatin1Char('a'));
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(base + thumbs + family), base + thumbs + family);
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(base + thumbs + combined + family), base + thumbs + combined + suffix);
}

TEST(AttributedMarkdown, RunsBecomeEmphasis)
{
    const AttributedText text = {
        {"Title\n", true, false}, {"plain ", false, false}, {"x", true, true}, {"\n", true, false}, {"i", false, true}, {"\r\n", false, false},
    };
    EXPECT_EQ(DocumentTextExtractor::attributedStringToMarkdown(text), "**Title\n**plain ***x***\n*i*");
}

TEST_F(Extractor, DispatchesOnTheLowerCasedExtension)
{
    DocumentTextExtractor extractor;
    writePdf(path("Report.PDF"), {"Hello"});
    const Result<QString> pdf = extractor.extractMarkdownAndWait(path("Report.PDF"));
    ASSERT_TRUE(pdf.ok()) << pdf.error().description.toStdString();
    EXPECT_EQ(pdf.value(), "Hello");

    struct Case {
        QString file;
        QString extension;
    };
    for (const Case& c : std::vector<Case>{{"x.ppt", "ppt"}, {"noext", ""}, {"notes.TXT", "txt"}, {"x.docm", "docm"}}) {
        test::writeFile(path(c.file), "data");
        const Result<QString> result = extractor.extractMarkdownAndWait(path(c.file));
        EXPECT_EQ(extractionError(result), ExtractionError::unsupportedFormat(c.extension)) << c.file.toStdString();
    }
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("x.ppt")).error().description, QStringLiteral("不支持的文档格式：ppt"));
}

TEST_F(Extractor, PdfPagesAreJoinedAndEmptyPagesSkipped)
{
    DocumentTextExtractor extractor;
    writePdf(path("ab.pdf"), {"A", "B"});
    writePdf(path("gap.pdf"), {"A", "   ", "", "B"});
    writePdf(path("shapes.pdf"), {""});
    test::writeFile(path("text.pdf"), "just some text, not a PDF");

    EXPECT_EQ(extractor.extractMarkdownAndWait(path("ab.pdf")).value(), "A\n\n---\n\nB");
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("gap.pdf")).value(), "A\n\n---\n\nB");
    const Result<QString> shapes = extractor.extractMarkdownAndWait(path("shapes.pdf"));
    ASSERT_TRUE(shapes.ok());
    EXPECT_EQ(shapes.value(), QString());
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("text.pdf"))), ExtractionError::invalidPDF());
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("missing.pdf"))), ExtractionError::invalidPDF());
}

TEST_F(Extractor, LogsTheTotalTimeOfASuccess)
{
    DocumentTextExtractor extractor;
    writePdf(path("report.pdf"), {"A"});
    test::LogCapture log;
    ASSERT_TRUE(extractor.extractMarkdownAndWait(path("report.pdf")).ok());
    const QStringList lines = log.messages(QStringLiteral("文档提取"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^文档提取总耗时：\\d+\\.\\d{3}s，文件=report\\.pdf$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();

    log.clear();
    EXPECT_FALSE(extractor.extractMarkdownAndWait(path("missing.pdf")).ok());
    EXPECT_TRUE(log.messages(QStringLiteral("文档提取")).isEmpty());
}

TEST_F(Extractor, RaceAgainstTheTimeout)
{
    DocumentExtractorConfig config;
    config.timeout = Ms(300);
    config.extractionOverride = [](const QString& path, const CancelToken&) -> Result<QString> {
        if (path.endsWith(QLatin1String("slow.txt"))) {
            QThread::msleep(450);
            return QStringLiteral("too late");
        }
        QThread::msleep(50);
        return AppError::make("Test", 7, "own error");
    };
    DocumentTextExtractor extractor(config);
    // The failing one first: queued behind the slow one it would race its own time-out on a busy machine.
    const Result<QString> failing = extractor.extractMarkdownAndWait(path("failing.txt"));
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().domain, "Test");
    EXPECT_EQ(failing.error().code, 7);
    const Result<QString> slow = extractor.extractMarkdownAndWait(path("slow.txt"));
    EXPECT_EQ(extractionError(slow), ExtractionError::timeout());
}

TEST_F(Extractor, TimedOutWorkStopsAndDoesNotHoldBackTheNext)
{
    std::atomic<bool> sawCancel{false};
    DocumentExtractorConfig config;
    config.timeout = Ms(200);
    config.extractionOverride = [&](const QString& path, const CancelToken& cancel) -> Result<QString> {
        if (path.endsWith(QLatin1String("huge.txt"))) {
            // Work in slices and look at the flag between them, like PDF pages or zip entries.
            for (int i = 0; i < 10000 && !cancel.isCancelled(); ++i) {
                QThread::msleep(1);
            }
            sawCancel = cancel.isCancelled();
            return QStringLiteral("huge");
        }
        return QStringLiteral("small");
    };
    DocumentTextExtractor extractor(config);
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("huge.txt"))), ExtractionError::timeout());
    // Were the huge extraction still running, this one would wait behind it past its own time-out.
    const Result<QString> small = extractor.extractMarkdownAndWait(path("small.txt"));
    ASSERT_TRUE(small.ok()) << small.error().description.toStdString();
    EXPECT_EQ(small.value(), "small");
    EXPECT_TRUE(sawCancel);
}

TEST_F(Extractor, TimedOutUnpackingStopsAndLeavesNoFolder)
{
    // A package that takes long to unpack (held here by the hook) is abandoned at the time-out.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    DocumentExtractorConfig config;
    config.timeout = Ms(100);
    config.beforeUnpack = [released](const QString&) { released.wait(); };
    DocumentTextExtractor extractor(config);
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("x")).write(path("slow.docx")));
    const Result<QString> result = extractor.extractMarkdownAndWait(path("slow.docx"));
    EXPECT_EQ(extractionError(result), ExtractionError::timeout());
    release.set_value();
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

TEST_F(Extractor, StepsNeverInterleaveButAnUnpackingPackageLetsOthersRun)
{
    std::mutex mutex;
    QStringList events;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    DocumentExtractorConfig config;
    config.stepObserver = [&](const QString& file, bool begins) {
        std::lock_guard lock(mutex);
        events << (begins ? QStringLiteral("begin ") : QStringLiteral("end ")) + QFileInfo(file).fileName();
    };
    config.beforeUnpack = [released](const QString&) { released.wait(); };
    std::optional<DocumentTextExtractor> extractorHolder(std::in_place, config);
    DocumentTextExtractor& extractor = *extractorHolder;

    QStringList pages;
    for (int i = 0; i < 30; ++i) {
        pages << QStringLiteral("page %1").arg(i);
    }
    writePdf(path("one.pdf"), pages);
    writePdf(path("two.pdf"), pages);
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("package")).write(path("pkg.docx")));

    std::promise<Result<QString>> docx;
    std::promise<Result<QString>> one;
    std::promise<Result<QString>> two;
    extractor.extractMarkdown(path("pkg.docx"), [&](Result<QString> r) { docx.set_value(std::move(r)); });
    extractor.extractMarkdown(path("one.pdf"), [&](Result<QString> r) { one.set_value(std::move(r)); });
    extractor.extractMarkdown(path("two.pdf"), [&](Result<QString> r) { two.set_value(std::move(r)); });

    // Both PDFs finish while the package is still waiting for its unpacking.
    auto oneResult = one.get_future();
    auto twoResult = two.get_future();
    ASSERT_EQ(oneResult.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(twoResult.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(oneResult.get().ok());
    EXPECT_TRUE(twoResult.get().ok());
    release.set_value();
    const Result<QString> packaged = docx.get_future().get();
    ASSERT_TRUE(packaged.ok()) << packaged.error().description.toStdString();
    EXPECT_EQ(packaged.value(), "package");

    extractorHolder.reset(); // lets the last step record its end
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size() % 2, 0);
    for (qsizetype i = 0; i < events.size(); i += 2) {
        EXPECT_TRUE(events[i].startsWith("begin ")) << events.join(", ").toStdString();
        EXPECT_EQ(events[i + 1], QStringLiteral("end ") + events[i].mid(6)) << events.join(", ").toStdString();
    }
    EXPECT_EQ(events.filter("begin pkg.docx").size(), 2); // before and after its unpacking
}

TEST_F(Extractor, PackagesAreUnpackedIntoAPrivateFolderThatIsAlwaysRemoved)
{
    QString seenFolder;
    mode_t seenMode = 0;
    DocumentExtractorConfig config;
    config.beforeUnpack = [&](const QString&) {
        const QStringList folders = QDir(tmp_.path()).entryList({QStringLiteral("ooxml_extract_*")}, QDir::Dirs);
        if (folders.size() == 1) {
            seenFolder = folders[0];
            struct stat st{};
            ::stat(QFile::encodeName(QDir(tmp_.path()).filePath(folders[0])).constData(), &st);
            seenMode = st.st_mode & 07777;
        }
    };
    DocumentTextExtractor extractor(config);

    // The brackets would be a wildcard pattern to an unzip tool; here they are just a name.
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("bracketed")).write(path("a[1].docx")));
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("other")).write(path("a1.docx")));
    const Result<QString> result = extractor.extractMarkdownAndWait(path("a[1].docx"));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), "bracketed");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ooxml_extract_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(seenFolder)
                    .hasMatch())
        << seenFolder.toStdString();
    EXPECT_EQ(seenMode, 0700u);
    EXPECT_TRUE(leftoverFolders().isEmpty());

    // A plain text file named .docx fails, and its folder goes too.
    test::writeFile(path("text.docx"), "not a zip");
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("text.docx"))), ExtractionError::zipExtractionFailed());
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(Extractor, HostilePackagesAreRefusedWithoutWritingOutside)
{
    DocumentExtractorConfig config;
    config.unpackLimits.maxTotalBytes = 1024 * 1024;
    config.unpackLimits.maxEntries = 50;
    DocumentTextExtractor extractor(config);

    ZipBuilder many;
    for (int i = 0; i < 51; ++i) {
        many.addText(QStringLiteral("word/f%1.xml").arg(i), QStringLiteral("<x/>"));
    }
    struct Case {
        const char* name;
        ZipBuilder zip;
    };
    const QByteArray docXml = docxWithText("x").toUtf8();
    const std::vector<Case> cases = {
        {"parent reference", ZipBuilder().add("word/document.xml", docXml).add("../evil.txt", "evil")},
        {"deep parent reference", ZipBuilder().add("word/../../evil.txt", "evil").add("word/document.xml", docXml)},
        {"absolute name", ZipBuilder().add("word/document.xml", docXml).add("/tmp/evil.txt", "evil")},
        {"backslash", ZipBuilder().add("word/document.xml", docXml).add("..\\evil.txt", "evil")},
        {"symbolic link", ZipBuilder().addSymlink("word", tmp_.path().toUtf8()).add("word/document.xml", docXml)},
        {"too many entries", many},
    };
    for (const Case& c : cases) {
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".docx");
        ASSERT_TRUE(c.zip.write(file)) << c.name;
        EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(file)), ExtractionError::zipExtractionFailed()) << c.name;
        EXPECT_TRUE(leftoverFolders().isEmpty()) << c.name;
        EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(files_.filePath("evil.txt"))) << c.name;
    }

    // Parts the conversion does not read are never unpacked: a huge picture costs nothing. A part it
    // reads is unpacked no further than its cap (a zip bomb of a numbering part is cut), and the main
    // document's beginning is all an extraction keeps anyway: it ends with the cut note.
    QString paragraphs;
    for (int i = 0; i < 100; ++i) {
        paragraphs += QStringLiteral("<w:p><w:r><w:t>paragraph %1</w:t></w:r></w:p>").arg(i);
    }
    const struct {
        const char* name;
        ZipBuilder zip;
        QString text;
    } kept[] = {
        {"pictures", ZipBuilder().add("word/document.xml", docXml).add("word/media/zeros.bin", QByteArray(2 * 1024 * 1024, '\0')), "x"},
        {"numbering bomb", ZipBuilder().add("word/document.xml", docXml).add("word/numbering.xml", QByteArray(2 * 1024 * 1024, ' ')), "x"},
        {"long document", ZipBuilder().addText(QStringLiteral("word/document.xml"), docxDocument(paragraphs)),
         QStringLiteral("paragraph 0\n\nparagraph 1")},
    };
    DocumentExtractorConfig capped = config;
    capped.maxXmlPartBytes = 2000;
    DocumentTextExtractor cappedExtractor(capped);
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".docx");
        ASSERT_TRUE(c.zip.write(file));
        const Result<QString> result = cappedExtractor.extractMarkdownAndWait(file);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_TRUE(result.value().startsWith(c.text)) << result.value().toStdString();
        EXPECT_EQ(result.value().endsWith(QStringLiteral("…（已截断）")), c.text != "x");
        EXPECT_FALSE(result.value().contains(QStringLiteral("paragraph 99")));
        EXPECT_TRUE(leftoverFolders().isEmpty());
    }
}

TEST(OfficePackageUnpacker, WritesNestedEntriesPrivatelyAndStopsWhenCancelled)
{
    QTemporaryDir source;
    QTemporaryDir target;
    ASSERT_TRUE(ZipBuilder().add("dir/", QByteArray()).add("a/b/c.xml", "<c/>").add("./top.txt", "top").write(source.filePath("p.zip")));
    ASSERT_TRUE(OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), target.path(), {}).ok());
    QFile c(target.filePath("a/b/c.xml"));
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), "<c/>");
    EXPECT_TRUE(QFileInfo(target.filePath("dir")).isDir());
    EXPECT_TRUE(QFileInfo::exists(target.filePath("top.txt")));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(target.filePath("a/b/c.xml")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(target.filePath("a/b")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QTemporaryDir cancelled;
    const CancelToken cancel = CancelToken::make();
    cancel.cancel();
    EXPECT_FALSE(OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), cancelled.path(), {}, cancel).ok());
    EXPECT_TRUE(QDir(cancelled.path()).isEmpty());
}

TEST_F(Extractor, EndlessTextIsReadOnlyUpToTheGatherLimitAndSaysItWasCut)
{
    DocumentExtractorConfig config;
    config.maxGatheredChars = 2000;
    DocumentTextExtractor extractor(config);
    // 200 paragraphs (or pages) of 50 (20) characters: five (two) times the limit and more.
    const auto line = [](int i, int length = 50) {
        return QStringLiteral("p%1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(length - 5, QLatin1Char('x'));
    };
    QString words;
    QString slideParagraphs;
    QStringList pages;
    for (int i = 0; i < 200; ++i) {
        words += QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(line(i));
        slideParagraphs += QStringLiteral("<a:p><a:r><a:t>%1</a:t></a:r></a:p>").arg(line(i));
        pages << line(i, 20);
    }
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxDocument(words)).write(path("long.docx")));
    ASSERT_TRUE(ZipBuilder()
                    .addText(QStringLiteral("ppt/slides/slide1.xml"), pptxSlide(pptxShape({}, slideParagraphs)))
                    .addText(QStringLiteral("ppt/slides/slide2.xml"), pptxSlide(pptxShape({}, slideParagraphs)))
                    .write(path("long.pptx")));
    writePdf(path("long.pdf"), pages);
    for (const char* name : {"long.docx", "long.pptx", "long.pdf"}) {
        SCOPED_TRACE(name);
        const Result<QString> result = extractor.extractMarkdownAndWait(path(QString::fromLatin1(name)));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_TRUE(result.value().startsWith(QStringLiteral("p000 xxx"))) << result.value().left(80).toStdString();
        EXPECT_TRUE(result.value().endsWith(QStringLiteral("\n\n…（已截断）")));
        EXPECT_LT(result.value().size(), 2200);
        EXPECT_FALSE(result.value().contains(QStringLiteral("p199")));
    }
    EXPECT_TRUE(leftoverFolders().isEmpty());

    // Text read to its end is not marked, however long the document.
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(QStringLiteral("abc"), {}, true), QStringLiteral("abc\n\n…（已截断）"));
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(QStringLiteral("abc"), {}, false), QStringLiteral("abc"));
}

TEST_F(Extractor, APackageWhoseXmlCannotBeParsedIsAnErrorNotAnEmptyDocument)
{
    DocumentTextExtractor extractor;
    // Entities that expand to gigabytes: the XML reader refuses to expand them.
    QString entities = QStringLiteral("<!ENTITY a \"aaaaaaaaaa\">");
    for (char c = 'b'; c <= 'j'; ++c) {
        const QString previous = QStringLiteral("&%1;").arg(QChar(c - 1));
        entities += QStringLiteral("<!ENTITY %1 \"%2\">").arg(QChar(c)).arg(previous.repeated(10));
    }
    const QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE w:document [") + entities
        + QStringLiteral("]>") + docxDocument(QStringLiteral("<w:p><w:r><w:t>&j;</w:t></w:r></w:p>")).section(QLatin1Char('\n'), 1);
    const QString kept = docxDocument(QStringLiteral("<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t>lost</w:x></w:r></w:p>"));
    struct Case {
        const char* name;
        ZipBuilder zip;
        const char* suffix;
        std::optional<QString> text; // none: the package fails
    };
    const std::vector<Case> cases = {
        {"entity expansion", ZipBuilder().addText(QStringLiteral("word/document.xml"), laughs), "docx", std::nullopt},
        {"no XML at all", ZipBuilder().add("word/document.xml", "\x01\x02 not xml"), "docx", std::nullopt},
        {"text before the error", ZipBuilder().addText(QStringLiteral("word/document.xml"), kept), "docx", QStringLiteral("kept")},
        {"a slide that does not parse", ZipBuilder().add("ppt/slides/slide1.xml", "<p:sld"), "pptx", std::nullopt},
        {"one good slide", ZipBuilder().add("ppt/slides/slide1.xml", "<p:sld")
                               .addText(QStringLiteral("ppt/slides/slide2.xml"),
                                        pptxSlide(pptxShape({}, QStringLiteral("<a:p><a:r><a:t>good</a:t></a:r></a:p>")))),
         "pptx", QStringLiteral("good")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + QLatin1Char('.') + QLatin1String(c.suffix));
        ASSERT_TRUE(c.zip.write(file));
        const Result<QString> result = extractor.extractMarkdownAndWait(file);
        if (c.text) {
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(result.value(), *c.text);
        } else {
            EXPECT_EQ(extractionError(result), ExtractionError::zipExtractionFailed());
        }
    }
}

TEST(OfficePackageUnpacker, APartIsWrittenNoFurtherThanItsCapWhateverSizeThePackageClaims)
{
    QTemporaryDir source;
    QTemporaryDir target;
    const QByteArray big(100 * 1024, 'x');
    ASSERT_TRUE(ZipBuilder().add("word/document.xml", big).add("word/media/image1.png", big).write(source.filePath("p.zip")));
    // The package claims 10 bytes for the document part, in its local header and in its directory.
    QFile file(source.filePath("p.zip"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray zip = file.readAll();
    const QByteArray name = "word/document.xml";
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        if (zip.mid(at + 30, name.size()) == name) {
            qToLittleEndian<quint32>(10, zip.data() + at + 22);
        }
    }
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        if (zip.mid(at + 46, name.size()) == name) {
            qToLittleEndian<quint32>(10, zip.data() + at + 24);
        }
    }
    file.seek(0);
    file.write(zip);
    file.close();

    UnpackLimits limits;
    limits.partLimit = [](const QString& part) -> std::optional<qint64> {
        return part == QLatin1String("word/document.xml") ? std::optional<qint64>(4096) : std::nullopt;
    };
    const auto result = OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), target.path(), limits);
    ASSERT_FALSE(result.ok());
    EXPECT_LE(QFileInfo(target.filePath("word/document.xml")).size(), 4096);
    EXPECT_FALSE(QFileInfo::exists(target.filePath("word/media"))); // a part nobody reads is not written
}
