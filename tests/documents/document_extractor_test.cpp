// The document text extractor: dispatch, normalisation, PDF text, its worker processes (the time-out
// that kills them, their limits, their failures, their answers, their private folder), and the safety
// of unpacking Office packages.
#include "documents/document_text_extractor.h"
#include "documents/extraction_protocol.h"
#include "documents/office_package_unpacker.h"
#include "platform/linux/child_process_limits.h"
#include "private_temp_test.h"
#include "support/extractor_config.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/pdf.h"
#include "support/plain_pdf.h"
#include "support/wait.h"
#include "zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;
using tn::test::docxDocument;
using tn::test::extractorConfig;
using tn::test::pptxShape;
using tn::test::pptxSlide;
using tn::test::writePdf;
using tn::test::writePdfBomb;
using tn::test::writeTextPdf;
using tn::test::ZipBuilder;

namespace {

// Turns a result into the extraction error it carries. A success gives nullopt, and so does a
// failure whose AppError ExtractionError::from does not recognise. An EXPECT_EQ against an
// expected ExtractionError therefore fails in both of those cases.
std::optional<ExtractionError> extractionError(const Result<QString>& result)
{
    return result.ok() ? std::nullopt : ExtractionError::from(result.error());
}

QString docxWithText(const QString& text)
{
    // The text is inserted with arg() and no XML escaping, so callers pass only text without
    // markup characters; the result is one paragraph holding one run.
    return docxDocument(QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(text));
}

using Extractor = tn::test::PrivateTempTest;

QString readProcFile(qint64 pid, const char* name)
{
    // An empty string when the file cannot be opened, as when the process has already ended;
    // callers then read empty or zero fields, not an error.
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The fields of /proc/PID/stat after the command's name: state, parent, process group, ...
QStringList statFields(qint64 pid)
{
    const QString stat = readProcFile(pid, "stat");
    // The command name sits in parentheses and may itself hold spaces or a ")", so the split
    // starts after the last ")" and the space after it. Example: "42 (a) b) S 1 42" gives ["S",
    // "1", "42"]: index 0 is the state, 1 the parent, 2 the group. An unreadable file gives
    // lastIndexOf -1, mid(1) of an empty string and one empty field, so every value() reads as
    // empty.
    return stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
}

qint64 processGroup(qint64 pid)
{
    // Index 2 after the name is the process group id; a process that has vanished yields 0.
    return statFields(pid).value(2).toLongLong();
}

QList<qint64> childProcesses(qint64 parent)
{
    // Scans every numeric /proc entry and keeps those whose parent field matches. A process that
    // ends mid-scan reads as parent 0 and drops out, so the list is only a snapshot.
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && statFields(pid).value(1).toLongLong() == parent) {
            children << pid;
        }
    }
    return children;
}

// What a process's descriptors name (pipes and devices as the kernel shows them), in descriptor order.
QStringList openFiles(qint64 pid)
{
    QStringList files;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are links to pipes and devices that do not exist as paths, and QDir lists such
    // dangling links only with QDir::System.
    QStringList names = fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // entryList orders names as text, putting "10" before "2"; the numeric sort makes the list
    // follow descriptor numbers.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (const QString& name : names) {
        char target[4096];
        // readlink does not end the buffer with a zero byte, so its returned length bounds the
        // copy. A failed read (n = -1) still adds an empty entry, which keeps one entry per
        // descriptor.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target);
        files << (n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString());
    }
    return files;
}

} // namespace

TEST(ExtractionErrors, TextsAndRoundTrip)
{
    // Each error kind's user-facing text; after that, converting an error to an AppError and back
    // with from() must give the same kind with its argument, while an AppError of another domain
    // is no extraction error at all.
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
    // One rule per case. CRLF and a lone CR both become LF. Three or more line ends in a row fold
    // to one blank line: "one", five CRLFs, "two" gives "one\n\ntwo". A line holding only a space
    // is not blank and is kept. No-break spaces, tabs and U+2028 at either end are trimmed. An
    // empty input stays empty.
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
    // Two line ends, the ellipsis and five full-width characters make 8 UTF-16 units; the cap
    // measures the kept text without them.
    EXPECT_EQ(suffix.size(), 8);
    const QString exact(100000, QLatin1Char('a'));
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(exact), exact);
    // 100000 letters fit exactly and come back unchanged. One more letter makes 100001, so the
    // text is cut back to its first 100000 and the suffix appended: the cap is 100000 characters
    // before the note.
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(exact + "b"), exact + suffix);

    // A thumbs-up with a skin tone (4 UTF-16 units), a family (11 units) and e + two combining marks
    // are one character each: 99998 letters plus two of them fit, a third does not.
    const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString combined = QStringLiteral("e\u0301\u0323");
    const QString base(99998, QLatin1Char('a'));
    // 99998 letters plus thumbs and family are 100000 grapheme clusters, exactly the cap, though
    // they are 99998 + 4 + 11 = 100013 UTF-16 units; counting units would have cut here.
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(base + thumbs + family), base + thumbs + family);
    // With the combined letter before the family the count reaches 100001 at the family. The cut
    // falls between whole clusters: the e keeps both its marks and the family is dropped whole.
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(base + thumbs + combined + family), base + thumbs + combined + suffix);
}

TEST(AttributedMarkdown, RunsBecomeEmphasis)
{
    const AttributedText text = {
        {"Title\n", true, false}, {"plain ", false, false}, {"x", true, true}, {"\n", true, false}, {"i", false, true}, {"\r\n", false, false},
    };
    // Judging by the expected string, each run is text, bold, italic. Markers wrap the whole run,
    // its line end included ("**Title\n**"), and bold with italic gives three asterisks. The bold
    // run holding only "\n" gets no markers, and the trailing "\r\n" run does not reach the
    // output.
    EXPECT_EQ(DocumentTextExtractor::attributedStringToMarkdown(text), "**Title\n**plain ***x***\n*i*");
}

TEST_F(Extractor, DispatchesOnTheLowerCasedExtension)
{
    DocumentTextExtractor extractor(extractorConfig());
    // The upper-case ".PDF" still reaches the PDF reader, so dispatch compares the lower-cased
    // extension.
    writePdf(path("Report.PDF"), {"Hello"});
    const Result<QString> pdf = extractor.extractMarkdownAndWait(path("Report.PDF"));
    ASSERT_TRUE(pdf.ok()) << pdf.error().description.toStdString();
    EXPECT_EQ(pdf.value(), "Hello");

    struct Case {
        QString file;
        QString extension;
    };
    // Each file holds the same four bytes, so only the name decides. The reported extension is
    // lower-cased ("notes.TXT" gives "txt"), a name without a dot gives an empty one, and "docm"
    // is not taken for a docx.
    for (const Case& c : std::vector<Case>{{"x.ppt", "ppt"}, {"noext", ""}, {"notes.TXT", "txt"}, {"x.docm", "docm"}}) {
        test::writeFile(path(c.file), "data");
        const Result<QString> result = extractor.extractMarkdownAndWait(path(c.file));
        EXPECT_EQ(extractionError(result), ExtractionError::unsupportedFormat(c.extension)) << c.file.toStdString();
    }
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("x.ppt")).error().description, QStringLiteral("不支持的文档格式：ppt"));
}

TEST_F(Extractor, PdfPagesAreJoinedAndEmptyPagesSkipped)
{
    DocumentTextExtractor extractor(extractorConfig());
    writePdf(path("ab.pdf"), {"A", "B"});
    writePdf(path("gap.pdf"), {"A", "   ", "", "B"});
    writePdf(path("shapes.pdf"), {""});
    test::writeFile(path("text.pdf"), "just some text, not a PDF");

    // Non-empty pages are joined by a horizontal rule between blank lines; in gap.pdf the
    // whitespace-only and empty pages between A and B leave no extra rule behind.
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("ab.pdf")).value(), "A\n\n---\n\nB");
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("gap.pdf")).value(), "A\n\n---\n\nB");
    // A PDF whose only page has no text succeeds with an empty string: an empty document is not an
    // error.
    const Result<QString> shapes = extractor.extractMarkdownAndWait(path("shapes.pdf"));
    ASSERT_TRUE(shapes.ok());
    EXPECT_EQ(shapes.value(), QString());
    // Text that is not a PDF and a file that does not exist both give invalidPDF; a missing file
    // has no error of its own.
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("text.pdf"))), ExtractionError::invalidPDF());
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("missing.pdf"))), ExtractionError::invalidPDF());
}

TEST_F(Extractor, LogsTheTotalTimeOfASuccess)
{
    DocumentTextExtractor extractor(extractorConfig());
    writePdf(path("report.pdf"), {"A"});
    test::LogCapture log;
    ASSERT_TRUE(extractor.extractMarkdownAndWait(path("report.pdf")).ok());
    const QStringList lines = log.messages(QStringLiteral("文档提取"));
    ASSERT_EQ(lines.size(), 1);
    // Exactly one line with this prefix. It gives the seconds with three decimals and the file's
    // name without its folder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^文档提取总耗时：\\d+\\.\\d{3}s，文件=report\\.pdf$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();

    log.clear();
    EXPECT_FALSE(extractor.extractMarkdownAndWait(path("missing.pdf")).ok());
    // A failed extraction writes no timing line at all.
    EXPECT_TRUE(log.messages(QStringLiteral("文档提取")).isEmpty());
}

TEST_F(Extractor, ABombIsKilledAtItsDeadlineAndTheDocumentQueuedBehindItSucceedsRightAfter)
{
    // One worker at a time: the small PDF waits for the bomb's worker, which reading would keep for
    // half a minute; killed at its deadline, it lets the small one start at once. The deadline, the
    // small one's too, leaves room for a worker started on a loaded machine.
    DocumentExtractorConfig config = extractorConfig();
    config.timeout = Ms(4000);
    config.maxParallel = 1;
    std::mutex mutex;
    QMap<QString, qint64> pids;
    // workerAssigned may run on another thread than the test's. The map is therefore guarded by
    // the same mutex that the bomb's callback takes when it reads the pid.
    config.workerAssigned = [&](const QString& file, qint64 pid) {
        std::lock_guard lock(mutex);
        pids[QFileInfo(file).fileName()] = pid;
    };
    DocumentTextExtractor extractor(config);
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    ASSERT_TRUE(writeTextPdf(path("small.pdf"), {"Small one"}));

    std::promise<Result<QString>> bomb;
    std::promise<Result<QString>> small;
    std::atomic<bool> bombGone{false};
    extractor.extractMarkdown(path("bomb.pdf"), [&](Result<QString> r) {
        // The worker has ended when its time-out is told.
        std::lock_guard lock(mutex);
        // kill with signal 0 only tests whether the pid exists, and ESRCH means no such process.
        // If the bomb's pid was never recorded, value() gives 0 and kill(0, 0) addresses the
        // caller's own group and succeeds, so bombGone stays false.
        bombGone = ::kill(static_cast<pid_t>(pids.value("bomb.pdf")), 0) != 0 && errno == ESRCH;
        bomb.set_value(std::move(r));
    });
    extractor.extractMarkdown(path("small.pdf"), [&](Result<QString> r) { small.set_value(std::move(r)); });

    auto bombResult = bomb.get_future();
    // Every wait is bounded at 60 s, so a worker that is never killed fails the test instead of
    // hanging it.
    ASSERT_EQ(bombResult.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(extractionError(bombResult.get()), ExtractionError::timeout());
    EXPECT_TRUE(bombGone);
    auto smallResult = small.get_future();
    ASSERT_EQ(smallResult.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Result<QString> markdown = smallResult.get();
    ASSERT_TRUE(markdown.ok()) << markdown.error().description.toStdString();
    EXPECT_EQ(markdown.value(), "Small one");
    // Polled, since the removal of the documents' folders may trail their answers.
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

// The application quits while a bomb is read and a small document waits behind it: the shut-down kills the
// busy worker at once, far within the document's time-out; both documents fail, neither is read on, no
// folder stays, and a document handed in afterwards fails at once.
TEST_F(Extractor, AShutDownEndsTheDocumentUnderWayAndTheOnesWaiting)
{
    DocumentExtractorConfig config = extractorConfig();
    // At 120 s no deadline can end the bomb within the test's 60 s bounds, so only shutDown can
    // end it.
    config.timeout = Ms(120000);
    config.maxParallel = 1;
    std::promise<qint64> assigned;
    // A promise takes one value; a second set_value would throw. With one worker at a time and the
    // bomb holding it, only the bomb's worker is assigned before the shut-down.
    config.workerAssigned = [&](const QString&, qint64 pid) { assigned.set_value(pid); };
    DocumentTextExtractor extractor(config);
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    ASSERT_TRUE(writeTextPdf(path("small.pdf"), {"Small one"}));
    std::promise<Result<QString>> bomb;
    std::promise<Result<QString>> small;
    extractor.extractMarkdown(path("bomb.pdf"), [&](Result<QString> r) { bomb.set_value(std::move(r)); });
    extractor.extractMarkdown(path("small.pdf"), [&](Result<QString> r) { small.set_value(std::move(r)); });
    auto worker = assigned.get_future();
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const qint64 pid = worker.get();

    QElapsedTimer timer;
    timer.start();
    extractor.shutDown();
    // shutDown returns only after ending the worker, and it must do so far within the 120 s
    // time-out.
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_TRUE(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    for (auto* outcome : {&bomb, &small}) {
        auto result = outcome->get_future();
        // A wait of zero: both callbacks, the waiting document's too, must have run before
        // shutDown returned.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_FALSE(result.get().ok());
    }
    EXPECT_TRUE(leftoverFolders().isEmpty());
    std::optional<Result<QString>> later;
    // There is no wait here. After the shut-down the callback has to run inside extractMarkdown
    // itself, so later is set by the time the call returns.
    extractor.extractMarkdown(path("small.pdf"), [&](Result<QString> r) { later = std::move(r); });
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->ok());
}

TEST_F(Extractor, ASmallDocumentBesideABombIsNotHeldBack)
{
    DocumentExtractorConfig config = extractorConfig();
    // Long enough for the small one's worker to start on a loaded machine.
    config.timeout = Ms(4000);
    DocumentTextExtractor extractor(config);
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    ASSERT_TRUE(writeTextPdf(path("small.pdf"), {"Beside it"}));
    std::mutex mutex;
    QStringList order;
    std::promise<void> both;
    // Builds one callback per document that records its name; the second to arrive fulfils the
    // promise. The callbacks may come from different threads, hence the mutex.
    const auto done = [&](const char* name) {
        return [&, name](Result<QString>) {
            std::lock_guard lock(mutex);
            order << QString::fromLatin1(name);
            if (order.size() == 2) {
                both.set_value();
            }
        };
    };
    extractor.extractMarkdown(path("bomb.pdf"), done("bomb"));
    extractor.extractMarkdown(path("small.pdf"), done("small"));
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(mutex);
    // maxParallel is not set to 1 here, so the small document is read beside the bomb and answers
    // first; the bomb answers only at its 4 s deadline.
    EXPECT_EQ(order, QStringList({"small", "bomb"}));
}

TEST_F(Extractor, TheWorkerAndTheDocumentsProcessRunUnderLimitsTheyCannotRaise)
{
    DocumentExtractorConfig config = extractorConfig();
    config.timeout = Ms(5000);
    // 700 << 20 = 734003200 bytes, the number that both the soft and the hard address-space limits
    // must show below.
    config.workerAddressSpaceBytes = 700ULL << 20;
    std::atomic<qint64> worker{0};
    config.workerAssigned = [&](const QString&, qint64 pid) { worker = pid; };
    // Held in an optional so that reset() can destroy the extractor mid-test while the bomb is
    // still being read.
    std::optional<DocumentTextExtractor> extractor(std::in_place, config);
    // A document read first: the bomb's process is the worker's second, forked while the first one ran.
    ASSERT_TRUE(writeTextPdf(path("first.pdf"), {"First"}));
    ASSERT_EQ(extractor->extractMarkdownAndWait(path("first.pdf")).value(), "First");
    // Remembers the worker that read first.pdf, so the bomb can be shown to go to that same
    // worker.
    const qint64 firstWorker = worker;
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    std::promise<Result<QString>> bomb;
    extractor->extractMarkdown(path("bomb.pdf"), [&](Result<QString> r) { bomb.set_value(std::move(r)); });

    // The document's process: the worker's child that has the document open.
    qint64 reader = 0;
    // Polls for up to 10 s, scanning the worker's children until one has bomb.pdf among its
    // descriptors.
    ASSERT_TRUE(test::waitFor([&] {
        for (const qint64 child : childProcesses(worker)) {
            if (openFiles(child).contains(path("bomb.pdf"))) {
                reader = child;
            }
        }
        return reader != 0;
    }, 10000));
    // The same worker: it outlives one document and starts a fresh process for the next.
    EXPECT_EQ(worker, firstWorker);
    for (const qint64 pid : {qint64(worker), reader}) {
        SCOPED_TRACE(pid == worker ? "worker" : "document's process");
        const QString limits = readProcFile(pid, "limits");
        // The address-space check applies only where kChildAddressSpaceLimited says the limit is
        // applied.
        if (kChildAddressSpaceLimited) {
            EXPECT_TRUE(limits.contains(QRegularExpression(QStringLiteral("Max address space +734003200 +734003200 "))))
                << limits.toStdString();
        }
        // Soft and hard limits for core files are both 0, so neither process can raise its own.
        EXPECT_TRUE(limits.contains(QRegularExpression(QStringLiteral("Max core file size +0 +0 ")))) << limits.toStdString();
        // The group id of both processes equals the worker's pid, so the worker leads the group.
        EXPECT_EQ(processGroup(pid), worker); // killing the worker's group ends both
    }
    // CPU: the time-out (5 s) and the allowance (2 s), and a second before the kill.
    EXPECT_TRUE(readProcFile(reader, "limits").contains(QRegularExpression(QStringLiteral("Max cpu time +8 +9 "))));
    // Nothing inherited, neither from the extractor nor from the document's process before it: the
    // document's process holds its answer's pipe, standard error (the extractor's pipe, for the log) and
    // the document; its standard input closed once it had its request. The worker holds the standard
    // streams and a pipe from the document's process.
    const QStringList files = openFiles(reader);
    // Exactly three; a fourth would be a descriptor inherited from the extractor, the worker or
    // the previous document's process.
    EXPECT_EQ(files.size(), 3) << files.join(' ').toStdString();
    EXPECT_TRUE(files.contains(path("bomb.pdf")));
    // Two pipes: the answer's and standard error.
    EXPECT_EQ(files.filter(QRegularExpression("^pipe:")).size(), 2);
    // The worker may hold only pipes and /dev/null, nothing opened by the test process.
    for (const QString& file : openFiles(worker)) {
        EXPECT_TRUE(file.startsWith("pipe:") || file == "/dev/null") << file.toStdString();
    }
    extractor.reset(); // the extraction is abandoned, and its worker ended
    // The promise is still alive, so get() would block for ever unless the extractor's destructor
    // had already called the bomb's callback, and with an error.
    EXPECT_FALSE(bomb.get_future().get().ok());
    // Once the extractor is destroyed, the worker must no longer exist.
    EXPECT_EQ(::kill(static_cast<pid_t>(worker), 0), -1);
}

TEST_F(Extractor, AWorkerThatCrashesOrIsKilledIsAnErrorWithItsSignalAndTheNextDocumentIsRead)
{
    ASSERT_TRUE(writeTextPdf(path("doc.pdf"), {"Fine"}));
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    struct Case {
        const char* name;
        WorkerTestFault fault;
        const char* file;
        bool killFromOutside;
        QString description; // none: an error of its own
    };
    // Signals are named in the description; in the memory case the parser's own error text,
    // std::bad_alloc, becomes the description.
    const std::vector<Case> cases = {
        {"a parser that crashes", WorkerTestFault::Abort, "doc.pdf", false, QStringLiteral("文档提取失败：提取进程因信号 SIGABRT 结束")},
        {"a worker killed from outside", WorkerTestFault::None, "bomb.pdf", true, QStringLiteral("文档提取失败：提取进程因信号 SIGKILL 结束")},
        {"a parser past its memory", WorkerTestFault::ExhaustMemory, "doc.pdf", false, QStringLiteral("std::bad_alloc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault == WorkerTestFault::ExhaustMemory && !kChildAddressSpaceLimited) {
            continue; // nothing but the address-space limit stops it
        }
        DocumentExtractorConfig config = extractorConfig();
        config.timeout = Ms(20000);
        config.workerTestFault = c.fault;
        // 256 << 20 = 268435456 bytes of address space for every case; only the ExhaustMemory case
        // is meant to reach it.
        config.workerAddressSpaceBytes = 256ULL << 20;
        // c refers to an element of cases, which outlives the iteration. In the outside-kill case
        // SIGKILL goes to the worker 300 ms after its assignment, while the bomb still keeps it
        // busy, long before the 20 s time-out.
        config.workerAssigned = [&c](const QString&, qint64 pid) {
            if (c.killFromOutside) {
                QTimer::singleShot(300, [pid] { ::kill(static_cast<pid_t>(pid), SIGKILL); });
            }
        };
        DocumentTextExtractor extractor(config);
        test::LogCapture log;
        std::promise<Result<QString>> promise;
        extractor.extractMarkdown(path(QString::fromLatin1(c.file)), [&](Result<QString> r) { promise.set_value(std::move(r)); });
        auto future = promise.get_future();
        // Polls the future for up to 60 s.
        ASSERT_TRUE(test::waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        const Result<QString> result = future.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, "DocumentTextExtractor");
        EXPECT_EQ(result.error().description, c.description);
        // Only the extractor's own failures, those prefixed "文档提取失败：", are checked in the log. The
        // logged form is the description, then "，文件=" and the file's bare name.
        if (c.description.startsWith(QStringLiteral("文档提取失败："))) {
            EXPECT_TRUE(log.messages(QStringLiteral("文档提取")).contains(c.description + QStringLiteral("，文件=") + QString::fromLatin1(c.file)))
                << log.messages().join('|').toStdString();
        }
        // No case may leave a folder behind, crashes included.
        EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
    }
    // The process that crashed took nothing else with it.
    DocumentTextExtractor extractor(extractorConfig());
    EXPECT_EQ(extractor.extractMarkdownAndWait(path("doc.pdf")).value(), "Fine");
}

TEST_F(Extractor, AnAnswerThatIsNotOneFrameWithinTheCapIsRefused)
{
    ASSERT_TRUE(writeTextPdf(path("doc.pdf"), {"Fine"}));
    struct Case {
        const char* name;
        QString worker; // empty: the real one
        WorkerTestFault fault;
        QString description;
    };
    // yes floods its output and never forms a valid frame. /bin/true exits 0 without any answer,
    // which is reported by its exit code. A missing program is reported with its path and then a
    // reason in parentheses, and that reason comes from the system, so only the prefix is matched.
    const std::vector<Case> cases = {
        {"an answer past the cap", {}, WorkerTestFault::OversizeAnswer,
         QStringLiteral("文档提取失败：提取进程应答超过上限（2097152 字节）")},
        {"endless nonsense", QStringLiteral("/usr/bin/yes"), WorkerTestFault::None, QStringLiteral("文档提取失败：提取进程应答无效")},
        {"no answer at all", QStringLiteral("/bin/true"), WorkerTestFault::None, QStringLiteral("文档提取失败：提取进程退出码 0")},
        {"no worker", QStringLiteral("/nonexistent/tarnovelle-extract"), WorkerTestFault::None,
         QStringLiteral("文档提取失败：无法启动提取进程 /nonexistent/tarnovelle-extract（")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentExtractorConfig config = extractorConfig();
        // 1 << 20 = 1048576 bytes of Markdown. The OversizeAnswer fault answers past the cap,
        // which the expected description states as 2097152 bytes.
        config.maxMarkdownBytes = 1 << 20;
        config.workerTestFault = c.fault;
        if (!c.worker.isEmpty()) {
            // Another program in the worker's place: how it ends when let go (`yes` never does) is its own.
            config.workerPath = c.worker;
            // These programs cannot report like the real worker, so the hook is cleared for them.
            config.workerReported = nullptr;
            // The retire grace is made equal to the kill grace, so a program such as yes, which
            // never ends of itself, is not waited for beyond the kill grace.
            config.retireGrace = config.killGrace;
        }
        DocumentTextExtractor extractor(config);
        const Result<QString> result = extractor.extractMarkdownAndWait(path("doc.pdf"));
        ASSERT_FALSE(result.ok());
        // Matched by prefix only, since the "no worker" description goes on with the system's
        // reason.
        EXPECT_TRUE(result.error().description.startsWith(c.description)) << result.error().description.toStdString();
        EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
    }
}

// What a worker writes to standard error, cut to its cap, and a worker that ends of itself with a status
// other than 0 once it is let go (as a sanitizer's leak check at its end makes it) reach the log; a
// worker the extractor ended itself (at a time-out) is not an unclean end.
TEST_F(Extractor, AWorkersStandardErrorAndAnUncleanEndOfItsOwnAreLogged)
{
    ASSERT_TRUE(writeTextPdf(path("doc.pdf"), {"Fine"}));
    // A worker that never answers; at the end of its input it reports as a leak check would.
    const QString worker = path("reporting-worker");
    // The script reads its request to the end, writes the leak line and then 3000 zeros with no
    // final line end to standard error, and exits 23. It never answers, so every extraction with
    // it times out.
    test::writeFile(worker, "#!/bin/sh\ncat >/dev/null\necho '==4242==ERROR: LeakSanitizer: detected memory leaks' >&2\n"
                            "printf '%03000d' 0 >&2\nexit 23\n");
    ASSERT_TRUE(QFile::setPermissions(worker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    DocumentExtractorConfig config = extractorConfig();
    config.workerPath = worker;
    // A 300 ms time-out and a 200 ms kill grace end the request quickly. A 50 ms idle time then
    // lets the spare worker go: its input ends, it writes its error output and it exits 23.
    config.timeout = Ms(300);
    config.killGrace = Ms(200);
    config.spareIdleTimeout = Ms(50);
    // Error output is logged up to 1024 bytes, with a note counting the rest.
    config.maxWorkerErrorBytes = 1024;
    std::mutex mutex;
    QStringList reports;
    config.workerReported = [&](const QString& line) {
        std::lock_guard lock(mutex);
        reports << line;
    };
    test::LogCapture log;
    {
        DocumentTextExtractor extractor(config);
        const Result<QString> result = extractor.extractMarkdownAndWait(path("doc.pdf"));
        EXPECT_EQ(extractionError(result), ExtractionError::timeout());
        // Its spare is let go once nothing more comes.
        ASSERT_TRUE(test::waitFor([&] {
            std::lock_guard lock(mutex);
            return !reports.filter(QStringLiteral("提取进程异常结束")).isEmpty();
        }, 10000));
    }
    std::lock_guard lock(mutex);
    const QString report = QStringLiteral("提取进程的错误输出：==4242==ERROR: LeakSanitizer: detected memory leaks\n");
    // The leak line with its line end is 52 bytes; 52 + 3000 zeros = 3052 bytes written. With 1024
    // logged, the note must count 3052 - 1024 = 2028 bytes not logged.
    const int reported = int(QByteArray("==4242==ERROR: LeakSanitizer: detected memory leaks\n").size()) + 3000;
    for (const QString& line : reports) {
        if (line.startsWith(QStringLiteral("提取进程异常结束"))) {
            // The script's exit status 23 is reported as the exit code.
            EXPECT_EQ(line, QStringLiteral("提取进程异常结束：退出码 23"));
        } else {
            EXPECT_TRUE(line.startsWith(report)) << line.toStdString();
            EXPECT_TRUE(line.endsWith(QStringLiteral("…（另有 %1 字节未记录）").arg(reported - 1024))) << line.toStdString();
        }
        // Each report also reaches the log under the "文档提取" prefix.
        EXPECT_TRUE(log.messages(QStringLiteral("文档提取")).contains(line));
    }
    // Equal counts: each worker that ended of itself gave one error-output report and one
    // unclean-end report, and the worker killed at the deadline added to neither.
    EXPECT_EQ(reports.filter(QStringLiteral("提取进程异常结束")).size(), reports.filter(QStringLiteral("提取进程的错误输出")).size());
}

TEST_F(Extractor, ADocumentQueuedBehindATimeOutAnsweredAtTheGraceIsStillRead)
{
    // No grace: the bomb's time-out is answered before its killed worker has ended, and the small PDF
    // waiting for that worker's place must not wait for the end.
    DocumentExtractorConfig config = extractorConfig();
    config.timeout = Ms(4000);
    config.maxParallel = 1;
    config.killGrace = Ms(0);
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    ASSERT_TRUE(writeTextPdf(path("small.pdf"), {"Small one"}));
    std::promise<Result<QString>> bomb;
    std::promise<Result<QString>> small;
    DocumentTextExtractor extractor(config);
    extractor.extractMarkdown(path("bomb.pdf"), [&](Result<QString> r) { bomb.set_value(std::move(r)); });
    extractor.extractMarkdown(path("small.pdf"), [&](Result<QString> r) { small.set_value(std::move(r)); });

    auto bombResult = bomb.get_future();
    ASSERT_EQ(bombResult.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(extractionError(bombResult.get()), ExtractionError::timeout());
    auto smallResult = small.get_future();
    ASSERT_EQ(smallResult.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Result<QString> markdown = smallResult.get();
    ASSERT_TRUE(markdown.ok()) << markdown.error().description.toStdString();
    // The small PDF is still read after the bomb's time-out.
    EXPECT_EQ(markdown.value(), "Small one");
}

TEST_F(Extractor, TheWorkerWritesOnlyIntoAPrivateFolderThatIsAlwaysRemoved)
{
    DocumentExtractorConfig config = extractorConfig();
    config.timeout = Ms(4000);
    DocumentTextExtractor extractor(config);
    ASSERT_TRUE(writePdfBomb(path("bomb.pdf"), 1LL << 30));
    std::promise<Result<QString>> bomb;
    extractor.extractMarkdown(path("bomb.pdf"), [&](Result<QString> r) { bomb.set_value(std::move(r)); });
    // The folder exists while the bomb is being read, and only one folder does.
    ASSERT_TRUE(test::waitFor([&] { return leftoverFolders().size() == 1; }));
    const QString folder = leftoverFolders().value(0);
    // The name is the prefix followed by an upper-case UUID in 8-4-4-4-12 hex groups.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ooxml_extract_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(folder)
                    .hasMatch())
        << folder.toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(tmp_.path()).filePath(folder)).constData(), &st), 0);
    // 07777 also takes in the setuid, setgid and sticky bits, so these must be clear and only the
    // owner may read, write or enter.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(extractionError(bomb.get_future().get()), ExtractionError::timeout());
    // The folder is removed after a time-out too.
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));

    // Packages are unpacked there; the brackets would be a wildcard pattern to an unzip tool, here they
    // are just a name.
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("bracketed")).write(path("a[1].docx")));
    // a1.docx holds "other" and is what the pattern "a[1].docx" would match, so reading
    // "bracketed" shows the name was taken as it stands.
    ASSERT_TRUE(ZipBuilder().addText(QStringLiteral("word/document.xml"), docxWithText("other")).write(path("a1.docx")));
    const Result<QString> result = extractor.extractMarkdownAndWait(path("a[1].docx"));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), "bracketed");
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));

    // A plain text file named .docx fails, and its folder goes too.
    test::writeFile(path("text.docx"), "not a zip");
    EXPECT_EQ(extractionError(extractor.extractMarkdownAndWait(path("text.docx"))), ExtractionError::zipExtractionFailed());
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
    // Hidden entries are included: not even a dot-entry may be left in the temp folder.
    EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(Extractor, ADocumentsProcessStartsNoOtherProcessButMayStartThreads)
{
    ASSERT_TRUE(writeTextPdf(path("doc.pdf"), {"Fine"}));
    DocumentExtractorConfig config = extractorConfig();
    config.workerTestFault = WorkerTestFault::SpawnProcesses; // a reader taken over, trying every way
    DocumentTextExtractor extractor(config);
    // With this fault the document's process answers with one line per attempt instead of the
    // document's text.
    const Result<QString> report = extractor.extractMarkdownAndWait(path("doc.pdf"));
    ASSERT_TRUE(report.ok()) << report.error().description.toStdString();
    // clone3 is refused as unknown, so that the C library falls back on clone, where threads are told apart.
    EXPECT_EQ(report.value().split(QLatin1Char('\n')),
              QStringList({"fork: EPERM", "vfork: EPERM", "clone: EPERM", "clone3: ENOSYS", "posix_spawn: EPERM",
                           "thread: started"}));
}

TEST_F(Extractor, NothingADocumentsProcessStartedOutlivesItsTimeOut)
{
    ASSERT_TRUE(writeTextPdf(path("doc.pdf"), {"Fine"}));
    DocumentExtractorConfig config = extractorConfig();
    config.timeout = Ms(4000);
    // Without the bar on new processes: one leaves its session, starts another that does the same, and
    // both stay.
    config.workerTestFault = WorkerTestFault::EscapeUnbarred;
    std::atomic<qint64> worker{0};
    config.workerAssigned = [&](const QString&, qint64 pid) { worker = pid; };
    DocumentTextExtractor extractor(config);
    std::promise<Result<QString>> promise;
    extractor.extractMarkdown(path("doc.pdf"), [&](Result<QString> r) { promise.set_value(std::move(r)); });

    // Each escapee by its id and its start time (a later process may get the same id).
    QMap<qint64, QString> escapees;
    ASSERT_TRUE(test::waitFor([&] {
        // The escapees write their pids into the private folder. Until that folder exists,
        // value(0) is empty and filePath names the temp folder itself, so the files are simply not
        // found yet.
        const QDir folder(QDir(tmp_.path()).filePath(leftoverFolders().value(0)));
        escapees.clear();
        for (const char* name : {"escapee-1", "escapee-2"}) {
            QFile file(folder.filePath(QLatin1String(name)));
            // A file that is missing or cannot be opened gives 0, which is skipped on the next
            // line.
            const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
            if (pid > 0) {
                // Field 19 after the name is the start time in clock ticks after boot, field 22 of
                // /proc/PID/stat. It is kept with the pid so that a reused pid is not taken for
                // the escapee.
                escapees.insert(pid, statFields(pid).value(19));
            }
        }
        return escapees.size() == 2;
    }, 10000));
    for (auto it = escapees.cbegin(); it != escapees.cend(); ++it) {
        // Each escapee leads its own group, so a kill of the worker's group cannot reach it.
        EXPECT_EQ(processGroup(it.key()), it.key()); // out of reach of a kill of the worker's group
        EXPECT_NE(processGroup(it.key()), worker.load());
    }

    auto result = promise.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(extractionError(result.get()), ExtractionError::timeout());
    // A process counts as alive with the same start time and a state other than Z; a zombie has
    // ended and only waits to be reaped.
    const auto alive = [](qint64 pid, const QString& started) {
        const QStringList fields = statFields(pid);
        return fields.value(19) == started && fields.value(0) != QLatin1String("Z");
    };
    for (auto it = escapees.cbegin(); it != escapees.cend(); ++it) {
        // Each escapee must have ended after the time-out, though it left the worker's group.
        EXPECT_TRUE(test::waitFor([&] { return !alive(it.key(), it.value()); })) << it.key();
    }
    // The worker that started them is gone too.
    EXPECT_EQ(::kill(static_cast<pid_t>(worker.load()), 0), -1);
}

TEST(ExtractionProtocol, FramesRoundTripAndMalformedOnesAreRefused)
{
    ExtractionRequest request;
    request.path = QStringLiteral("/tmp/报告 (1).pdf");
    request.folder = QStringLiteral("/tmp/ooxml_extract_X");
    request.maxGatheredChars = 7;
    request.maxMarkdownBytes = 9;
    request.cpuSeconds = 33;
    request.testFault = WorkerTestFault::Abort;
    // encodeRequest gives a whole frame: HeaderSize bytes of header, then the payload.
    const QByteArray frame = ExtractionProtocol::encodeRequest(request);
    // Read with the request tag, the header must announce exactly the bytes that follow it.
    ASSERT_EQ(ExtractionProtocol::payloadLength(frame, ExtractionProtocol::RequestTag), frame.size() - ExtractionProtocol::HeaderSize);
    // decodeRequest takes the payload alone, without the header.
    const auto decoded = ExtractionProtocol::decodeRequest(frame.mid(ExtractionProtocol::HeaderSize));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->path, request.path);
    EXPECT_EQ(decoded->cpuSeconds, 33);
    EXPECT_EQ(decoded->testFault, WorkerTestFault::Abort);

    ExtractionAnswer markdown;
    markdown.markdown = QStringLiteral("# 标题");
    markdown.docxSeconds = 0.25;
    markdown.docxPlaceholders = 3;
    ExtractionAnswer error;
    error.error = AppError::make("Word97DocumentReader", -5, "坏了", "debug");
    for (const ExtractionAnswer& answer : {markdown, error}) {
        const QByteArray bytes = ExtractionProtocol::encodeAnswer(answer);
        // An answer's frame carries another tag, so reading it as a request yields no length.
        EXPECT_FALSE(ExtractionProtocol::payloadLength(bytes, ExtractionProtocol::RequestTag).has_value()); // not a request
        const auto back = ExtractionProtocol::decodeAnswer(bytes.mid(ExtractionProtocol::HeaderSize));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->markdown, answer.markdown);
        // 0.25 is exact in binary floating point, so an exact comparison holds after the round
        // trip.
        EXPECT_EQ(back->docxSeconds, answer.docxSeconds);
        EXPECT_EQ(back->error.has_value(), answer.error.has_value());
        if (answer.error) {
            EXPECT_EQ(back->error->code, -5);
            EXPECT_EQ(back->error->description, QStringLiteral("坏了"));
        }
    }

    // A field longer than what is left, a kind nobody answers with, a fault nobody plays, text for a number.
    const QByteArray good = ExtractionProtocol::encodeAnswer(markdown).mid(ExtractionProtocol::HeaderSize);
    QByteArray longField = good;
    longField[3] = '\x7f';
    QByteArray strangeKind = good;
    strangeKind[4] = 'X';
    ExtractionRequest badFault = request;
    // 9 lies outside the fault values the decoder accepts.
    badFault.testFault = static_cast<WorkerTestFault>(9);
    const QByteArray badFaultFrame = ExtractionProtocol::encodeRequest(badFault);
    QByteArray textNumber = frame.mid(ExtractionProtocol::HeaderSize);
    // The cpuSeconds value 33 appears in the payload as the text "33"; "3x" leaves a number that
    // does not parse.
    textNumber.replace("33", "3x");
    EXPECT_FALSE(ExtractionProtocol::decodeAnswer(longField).has_value());
    EXPECT_FALSE(ExtractionProtocol::decodeAnswer(strangeKind).has_value());
    // One byte short, so the last field ends before its declared length.
    EXPECT_FALSE(ExtractionProtocol::decodeAnswer(good.left(good.size() - 1)).has_value());
    EXPECT_FALSE(ExtractionProtocol::decodeRequest(badFaultFrame.mid(ExtractionProtocol::HeaderSize)).has_value());
    EXPECT_FALSE(ExtractionProtocol::decodeRequest(textNumber).has_value());
}

TEST_F(Extractor, HostilePackagesAreRefusedWithoutWritingOutside)
{
    DocumentExtractorConfig config = extractorConfig();
    config.unpackLimits.maxTotalBytes = 1024 * 1024;
    // 1 MiB in total and 50 entries; "many" holds 51, one past the limit.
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
    // In the symbolic-link case the entry "word" is a link to the temp folder, so writing
    // word/document.xml through it would land outside the package's folder.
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
        EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); })) << c.name;
        // QDir::System also lists dangling symbolic links, so even a link left by the symlink case
        // would show here.
        EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList()) << c.name;
        // A parent reference must not have written evil.txt into files_ either.
        EXPECT_FALSE(QFileInfo::exists(files_.filePath("evil.txt"))) << c.name;
    }

    // Parts the conversion does not read are never unpacked: a huge picture costs nothing. A part it
    // reads is unpacked no further than its cap (a zip bomb of a numbering part is cut), and the main
    // document's beginning is all an extraction keeps anyway: it ends with the cut note.
    QString paragraphs;
    for (int i = 0; i < 100; ++i) {
        paragraphs += QStringLiteral("<w:p><w:r><w:t>paragraph %1</w:t></w:r></w:p>").arg(i);
    }
    // pictures: 2 MiB of zeros exceed the 1 MiB total of config, so success shows the picture was
    // never written. numbering bomb: 2 MiB of spaces, cut at the part cap. long document: each
    // paragraph is 44 or 45 bytes of XML, about 4.5 KB for 100, well past 2000 bytes.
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
    // capped is a copy of config, so the 1 MiB total and the 50 entries still apply.
    capped.maxXmlPartBytes = 2000;
    DocumentTextExtractor cappedExtractor(capped);
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + ".docx");
        ASSERT_TRUE(c.zip.write(file));
        const Result<QString> result = cappedExtractor.extractMarkdownAndWait(file);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_TRUE(result.value().startsWith(c.text)) << result.value().toStdString();
        // Only the long document is cut; the other two are read to their end and carry no note.
        EXPECT_EQ(result.value().endsWith(QStringLiteral("…（已截断）")), c.text != "x");
        EXPECT_FALSE(result.value().contains(QStringLiteral("paragraph 99")));
        EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
    }
}

TEST(OfficePackageUnpacker, WritesNestedEntriesPrivatelyAndStopsWhenCancelled)
{
    QTemporaryDir source;
    QTemporaryDir target;
    // "dir/" is a directory entry, "a/b/c.xml" needs two folders made on the way, and "./top.txt"
    // names the top level.
    ASSERT_TRUE(ZipBuilder().add("dir/", QByteArray()).add("a/b/c.xml", "<c/>").add("./top.txt", "top").write(source.filePath("p.zip")));
    ASSERT_TRUE(OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), target.path(), {}).ok());
    QFile c(target.filePath("a/b/c.xml"));
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), "<c/>");
    EXPECT_TRUE(QFileInfo(target.filePath("dir")).isDir());
    EXPECT_TRUE(QFileInfo::exists(target.filePath("top.txt")));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(target.filePath("a/b/c.xml")).constData(), &st), 0);
    // Files are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(target.filePath("a/b")).constData(), &st), 0);
    // Folders made on the way are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QTemporaryDir cancelled;
    const CancelToken cancel = CancelToken::make();
    // Cancelled before the call, so the unpack must fail and write nothing.
    cancel.cancel();
    EXPECT_FALSE(OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), cancelled.path(), {}, cancel).ok());
    EXPECT_TRUE(QDir(cancelled.path()).isEmpty());
}

TEST_F(Extractor, EndlessTextIsReadOnlyUpToTheGatherLimitAndSaysItWasCut)
{
    DocumentExtractorConfig config = extractorConfig();
    // At most 2000 characters are gathered before reading stops.
    config.maxGatheredChars = 2000;
    DocumentTextExtractor extractor(config);
    // 200 paragraphs (or pages) of 50 (20) characters: five (two) times the limit and more.
    const auto line = [](int i, int length = 50) {
        // "p%03d " is five characters ("p000 "), so each line is exactly length characters. 200
        // paragraphs of 50 make 10000 characters and 200 pages of 20 make 4000.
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
    // Two slides of 200 paragraphs each, 20000 characters in all.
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
        // Near the 2000 gathered characters plus the note, so reading did stop at the limit.
        EXPECT_LT(result.value().size(), 2200);
        // p199 is in the last paragraph or page, which a cut read never reaches.
        EXPECT_FALSE(result.value().contains(QStringLiteral("p199")));
    }
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));

    // Text read to its end is not marked, however long the document.
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(QStringLiteral("abc"), {}, true), QStringLiteral("abc\n\n…（已截断）"));
    EXPECT_EQ(DocumentTextExtractor::normalizeExtractedText(QStringLiteral("abc"), {}, false), QStringLiteral("abc"));
}

TEST_F(Extractor, ARunLongerThanThePartCapKeepsItsBeginning)
{
    DocumentExtractorConfig config = extractorConfig();
    // Each XML part is unpacked no further than 4096 bytes.
    config.maxXmlPartBytes = 4096;
    DocumentTextExtractor extractor(config);
    // Runs cut inside their text, inside a character of three bytes, inside a reference.
    const struct {
        const char* name;
        QString xml;  // as written in the run
        QString text; // as read
    } runs[] = {
        {"letters", QStringLiteral("Start ") + QString(20000, QLatin1Char('x')), QStringLiteral("Start ") + QString(20000, QLatin1Char('x'))},
        {"characters", QStringLiteral("开始").repeated(4000), QStringLiteral("开始").repeated(4000)},
        {"references", QStringLiteral("a&amp;b&#x4E2D;").repeated(2000), QStringLiteral("a&b中").repeated(2000)},
    };
    for (const auto& run : runs) {
        for (const char* kind : {"docx", "pptx"}) {
            SCOPED_TRACE(std::string(run.name) + " " + kind);
            const QString file = path(QStringLiteral("%1.%2").arg(QLatin1String(run.name), QLatin1String(kind)));
            if (QLatin1String(kind) == QLatin1String("docx")) {
                ASSERT_TRUE(ZipBuilder()
                                .addText(QStringLiteral("word/document.xml"),
                                         docxDocument(QStringLiteral("<w:p><w:r><w:t>Title</w:t></w:r></w:p><w:p><w:r><w:t>")
                                                      + run.xml + QStringLiteral("</w:t></w:r></w:p>")))
                                .write(file));
            } else {
                ASSERT_TRUE(ZipBuilder()
                                .addText(QStringLiteral("ppt/slides/slide1.xml"),
                                         pptxSlide(pptxShape({}, QStringLiteral("<a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:r><a:t>")
                                                                     + run.xml + QStringLiteral("</a:t></a:r></a:p>"))))
                                .write(file));
            }
            const Result<QString> result = extractor.extractMarkdownAndWait(file);
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            const QString head = QStringLiteral("Title\n\n");
            const QString tail = QStringLiteral("\n\n…（已截断）");
            ASSERT_TRUE(result.value().startsWith(head) && result.value().endsWith(tail)) << result.value().left(200).toStdString();
            // The kept text is what lies between "Title\n\n" and the cut note.
            const QString kept = result.value().mid(head.size(), result.value().size() - head.size() - tail.size());
            EXPECT_GT(kept.size(), 500); // the text of the run's first 3 KiB
            // The kept text is an exact prefix of what the run reads as, so the cut leaves no
            // broken character, half a reference or raw "&amp;".
            EXPECT_TRUE(run.text.startsWith(kept)) << kept.right(40).toStdString();
        }
    }
    // A document in UTF-16, cut inside a character's bytes.
    config.maxXmlPartBytes = 4097;
    DocumentTextExtractor oddCap(config);
    QString utf16 = docxDocument(QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(QStringLiteral("开始").repeated(4000)));
    // The declaration is changed to name UTF-16, to match the bytes written below.
    utf16.replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"UTF-16\""));
    // FF FE is the little-endian byte order mark, and each unit below is written low byte first to
    // match. Every character here is in the Basic Multilingual Plane, so no surrogate pairs arise.
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : std::as_const(utf16)) {
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    }
    ASSERT_TRUE(ZipBuilder().add("word/document.xml", bytes).write(path("utf16.docx")));
    const Result<QString> result = oddCap.extractMarkdownAndWait(path("utf16.docx"));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_TRUE(result.value().startsWith(QStringLiteral("开始开始"))) << result.value().left(40).toStdString();
    // Either character may come last, depending on where the cut falls in the alternating pair;
    // only whole characters remain.
    EXPECT_TRUE(result.value().endsWith(QStringLiteral("始\n\n…（已截断）")) || result.value().endsWith(QStringLiteral("开\n\n…（已截断）")));
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

TEST_F(Extractor, APackageWhoseXmlCannotBeParsedIsAnErrorNotAnEmptyDocument)
{
    DocumentTextExtractor extractor(extractorConfig());
    // Entities that expand to gigabytes: the XML reader refuses to expand them.
    QString entities = QStringLiteral("<!ENTITY a \"aaaaaaaaaa\">");
    for (char c = 'b'; c <= 'j'; ++c) {
        const QString previous = QStringLiteral("&%1;").arg(QChar(c - 1));
        entities += QStringLiteral("<!ENTITY %1 \"%2\">").arg(QChar(c)).arg(previous.repeated(10));
    }
    const QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE w:document [") + entities
        + QStringLiteral("]>") + docxDocument(QStringLiteral("<w:p><w:r><w:t>&j;</w:t></w:r></w:p>")).section(QLatin1Char('\n'), 1);
    // "lost" closes with </w:x>, a parse error that comes after the first paragraph.
    const QString kept = docxDocument(QStringLiteral("<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t>lost</w:x></w:r></w:p>"));
    struct Case {
        const char* name;
        ZipBuilder zip;
        const char* suffix;
        std::optional<QString> text; // none: the package fails
    };
    // Text read before an error is kept. A slide that does not parse fails the package when it is
    // the only slide, and is passed over beside a good one.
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
            // A part that does not parse is reported as zipExtractionFailed, the same error as a
            // failed unpack.
            EXPECT_EQ(extractionError(result), ExtractionError::zipExtractionFailed());
        }
    }
}

TEST(OfficePackageUnpacker, APartIsWrittenNoFurtherThanItsCapWhateverSizeThePackageClaims)
{
    QTemporaryDir source;
    QTemporaryDir target;
    // 100 KiB each for the document and the picture.
    const QByteArray big(100 * 1024, 'x');
    ASSERT_TRUE(ZipBuilder().add("word/document.xml", big).add("word/media/image1.png", big).write(source.filePath("p.zip")));
    // The package claims 10 bytes for the document part, in its local header and in its directory.
    QFile file(source.filePath("p.zip"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray zip = file.readAll();
    const QByteArray name = "word/document.xml";
    // In a ZIP local file header the name starts 30 bytes after "PK\3\4" and the uncompressed size
    // sits at offset 22, little-endian.
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        if (zip.mid(at + 30, name.size()) == name) {
            qToLittleEndian<quint32>(10, zip.data() + at + 22);
        }
    }
    // In a central directory header the name starts at 46 and the uncompressed size at 24.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        if (zip.mid(at + 46, name.size()) == name) {
            qToLittleEndian<quint32>(10, zip.data() + at + 24);
        }
    }
    file.seek(0);
    file.write(zip);
    file.close();

    UnpackLimits limits;
    // 4096 bytes for the main document part; every other part gets nullopt and, as the last check
    // shows, is not written.
    limits.partLimit = [](const QString& part) -> std::optional<qint64> {
        return part == QLatin1String("word/document.xml") ? std::optional<qint64>(4096) : std::nullopt;
    };
    const auto result = OfficePackageUnpacker::unpackFile(source.filePath("p.zip"), target.path(), limits);
    // The unpack fails as a whole, yet what it wrote of the document must stay within the
    // 4096-byte cap despite the claimed 10 bytes and the real 100 KiB.
    ASSERT_FALSE(result.ok());
    EXPECT_LE(QFileInfo(target.filePath("word/document.xml")).size(), 4096);
    EXPECT_FALSE(QFileInfo::exists(target.filePath("word/media"))); // a part nobody reads is not written
}
