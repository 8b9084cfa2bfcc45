// bench-extract [CORPUS_DIR] [--smoke]: extraction throughput of doc2md per format, against pandoc (DOCX
// to GFM) and pdftotext (PDF) when they are installed, the peak memory of doc2md and its extraction
// processes, and how a PDF bomb ends: killed at its deadline, with a small PDF read beside it at once.
// The figures come last, one name=value per line.
//
// The peers take one document per run, so they run once per file. doc2md runs once per format with all
// its files, as the application extracts in a process that is already running: its start-up (the Qt
// and library loading, about 50 ms) is paid once. The table also shows doc2md run once per file.
//
// --smoke runs in seconds on a small corpus it writes itself (no generator script, no peer needed) and a
// 300 ms deadline for the bomb; it judges no figure, and fails when it cannot run or (through the test
// command) when doc2md failed on a document.
#include "documents/document_text_extractor.h"
#include "documents/zip_builder.h"
#include "support/plain_pdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <future>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
    bool ok = false;
};

// Runs a program with its output thrown away; wall time and peak resident size of the child.
Run runQuiet(const QStringList& command)
{
    std::vector<QByteArray> args;
    for (const QString& part : command) {
        args.push_back(QFile::encodeName(part));
    }
    std::vector<char*> argv;
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Totals {
    double seconds = 0;
    long maxRssKb = 0;
    int failures = 0;
};

Totals runAll(const QStringList& files, const std::function<QStringList(const QString&)>& command)
{
    Totals totals;
    if (!files.isEmpty()) {
        runQuiet(command(files.first())); // warm the page cache and the loader
    }
    for (const QString& file : files) {
        const Run run = runQuiet(command(file));
        totals.seconds += run.seconds;
        totals.maxRssKb = std::max(totals.maxRssKb, run.maxRssKb);
        totals.failures += run.ok ? 0 : 1;
    }
    return totals;
}

QStringList filesIn(const QString& folder, const QString& suffix)
{
    QStringList files;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.") + suffix}, QDir::Files, QDir::Name)) {
        files << info.absoluteFilePath();
    }
    return files;
}

qint64 totalBytes(const QStringList& files)
{
    qint64 bytes = 0;
    for (const QString& f : files) {
        bytes += QFileInfo(f).size();
    }
    return bytes;
}

QString figure(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// ---- the smoke corpus: a few small documents of each kind, of seeded words ----

QString words(QRandomGenerator& random, int count)
{
    static const QStringList vocabulary = QStringLiteral(
        "alpha beta gamma delta report figure table summary quarter revenue growth market customer product design "
        "review budget risk plan team goal result method data model value change project status update section")
                                              .split(QLatin1Char(' '));
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << vocabulary[random.bounded(int(vocabulary.size()))];
    }
    return out.join(QLatin1Char(' '));
}

QString run(const QString& text, bool bold = false, bool italic = false)
{
    const QString props = QString(bold ? QStringLiteral("<w:b/>") : QString()) + (italic ? QStringLiteral("<w:i/>") : QString());
    return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>")
        .arg(props.isEmpty() ? QString() : QStringLiteral("<w:rPr>") + props + QStringLiteral("</w:rPr>"), text);
}

bool writeDocx(const QString& path, int pages, quint32 seed)
{
    QRandomGenerator random(seed);
    QString body;
    for (int page = 0; page < pages; ++page) {
        body += QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>%1</w:p>").arg(run(words(random, 4)));
        for (int p = 0; p < 7; ++p) {
            body += QStringLiteral("<w:p>%1%2%3</w:p>").arg(run(words(random, 20) + QLatin1Char(' ')), run(words(random, 3), true),
                                                           run(QLatin1Char(' ') + words(random, 15), false, true));
        }
        body += QStringLiteral("<w:tbl><w:tr><w:tc><w:p>%1</w:p></w:tc><w:tc><w:p>%2</w:p></w:tc></w:tr></w:tbl>")
                    .arg(run(words(random, 3)), run(words(random, 3)));
    }
    // The package parts a stricter reader (the peer) wants besides the document.
    const QString contentTypes = QStringLiteral(
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    const QString rootRelationships = tn::test::relationshipsPart(QStringLiteral(
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"));
    return tn::test::ZipBuilder()
        .addText(QStringLiteral("[Content_Types].xml"), contentTypes)
        .addText(QStringLiteral("_rels/.rels"), rootRelationships)
        .addText(QStringLiteral("word/document.xml"), tn::test::docxDocument(body))
        .write(path);
}

bool writePptx(const QString& path, int slides, quint32 seed)
{
    QRandomGenerator random(seed);
    tn::test::ZipBuilder zip;
    for (int s = 1; s <= slides; ++s) {
        QString bullets;
        for (int b = 0; b < 6; ++b) {
            bullets += QStringLiteral("<a:p><a:pPr><a:buChar char=\"-\"/></a:pPr><a:r><a:t>%1</a:t></a:r></a:p>").arg(words(random, 10));
        }
        zip.addText(QStringLiteral("ppt/slides/slide%1.xml").arg(s),
                    tn::test::pptxSlide(tn::test::pptxShape(QStringLiteral("title"), QStringLiteral("<a:p><a:r><a:t>%1</a:t></a:r></a:p>").arg(words(random, 3)))
                                        + tn::test::pptxShape({}, bullets)));
    }
    return zip.write(path);
}

bool writePdf(const QString& path, int pages, quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList texts;
    for (int page = 0; page < pages; ++page) {
        QStringList lines;
        for (int line = 0; line < 50; ++line) {
            lines << words(random, 12);
        }
        texts << lines.join(QLatin1Char('\n'));
    }
    return tn::test::writeTextPdf(path, texts);
}

// Writes the smoke corpus the way make_corpus.py lays out the full one.
bool writeSmokeCorpus(const QString& root)
{
    QDir dir(root);
    bool ok = dir.mkpath(QStringLiteral("docx")) && dir.mkpath(QStringLiteral("pptx")) && dir.mkpath(QStringLiteral("pdf"));
    for (int i = 0; i < 5 && ok; ++i) {
        ok = writeDocx(dir.filePath(QStringLiteral("docx/doc%1.docx").arg(i)), 4, quint32(i))
            && writePptx(dir.filePath(QStringLiteral("pptx/deck%1.pptx").arg(i)), 6, quint32(1000 + i))
            && writePdf(dir.filePath(QStringLiteral("pdf/paper%1.pdf").arg(i)), 5, quint32(2000 + i));
    }
    QFile manifest(dir.filePath(QStringLiteral("corpus.json")));
    return ok && manifest.open(QIODevice::WriteOnly)
        && manifest.write(R"({"pages_per_file": {"docx": 4, "pptx": 6, "pdf": 5}})") > 0;
}

// ---- the bomb: killed at its deadline, while a small PDF is read beside it ----

struct BombFigures {
    double timeoutSeconds = 0; // until its time-out was answered
    double overrunMs = 0;      // of that, past the deadline: the kill, until its worker had ended
    double smallMs = 0;        // a small PDF asked for right after it
    QString outcome;
};

BombFigures measureBomb(const QString& folder, qint64 inflatedBytes, tn::Ms deadline)
{
    BombFigures figures;
    const QString bomb = QDir(folder).filePath(QStringLiteral("bomb.pdf"));
    const QString small = QDir(folder).filePath(QStringLiteral("small.pdf"));
    if (!tn::test::writePdfBomb(bomb, inflatedBytes) || !tn::test::writeTextPdf(small, {QStringLiteral("small")})) {
        figures.outcome = QStringLiteral("not-written");
        return figures;
    }
    tn::DocumentExtractorConfig config;
    config.timeout = deadline;
    tn::DocumentTextExtractor extractor(config);
    std::promise<std::pair<tn::Result<QString>, double>> bombDone;
    std::promise<double> smallDone;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    extractor.extractMarkdown(bomb, [&](tn::Result<QString> r) { bombDone.set_value({std::move(r), since()}); });
    extractor.extractMarkdown(small, [&](tn::Result<QString>) { smallDone.set_value(since()); });
    const auto [result, seconds] = bombDone.get_future().get();
    figures.smallMs = smallDone.get_future().get() * 1000.0;
    figures.timeoutSeconds = seconds;
    figures.overrunMs = seconds * 1000.0 - double(deadline.count());
    const auto error = result.ok() ? std::nullopt : tn::ExtractionError::from(result.error());
    figures.outcome = result.ok() ? QStringLiteral("text") : error && error->kind() == tn::ExtractionError::Timeout ? QStringLiteral("timeout") : QStringLiteral("error");
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    // The extractor's log lines go to standard error and its log file to a scratch folder, so that
    // standard output holds the figures and the user's own log stays untouched.
    const int figuresFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    FILE* out = figuresFd >= 0 ? ::fdopen(figuresFd, "w") : nullptr;
    if (out == nullptr) {
        return 2;
    }
    std::setvbuf(out, nullptr, _IOLBF, 0);
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool smoke = args.removeAll(QStringLiteral("--smoke")) > 0;
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString doc2md = QDir(binDir).filePath(QStringLiteral("doc2md"));
    if (!QFileInfo(doc2md).isExecutable()) {
        std::fprintf(stderr, "no doc2md beside bench-extract in %s\n", qPrintable(binDir));
        return 2;
    }
    QString corpus = !args.isEmpty() ? args[0] : QDir(binDir).filePath(QStringLiteral("../bench-corpus"));
    if (smoke) {
        corpus = scratch.filePath(QStringLiteral("corpus"));
        if (!scratch.isValid() || !writeSmokeCorpus(corpus)) {
            std::fprintf(stderr, "cannot write the smoke corpus in %s\n", qPrintable(scratch.path()));
            return 2;
        }
    }
    QFile manifest(QDir(corpus).filePath(QStringLiteral("corpus.json")));
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no corpus in %s: run bench/extract/run.sh (or make_corpus.py %s)\n", qPrintable(corpus), qPrintable(corpus));
        return 2;
    }
    const QJsonObject pagesPerFile = QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("pages_per_file")).toObject();
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));

    const auto ours = [&](const QString& file) { return QStringList{doc2md, file}; };
    long peakKb = 0;
    QString docxSpeedup = QStringLiteral("n/a");
    QString pdfRatio = QStringLiteral("n/a");
    QString pptxPagesPerSecond = QStringLiteral("n/a");

    std::fprintf(out, "%-6s %6s %6s %9s %10s %9s %12s %10s %9s\n", "format", "files", "pages", "ours_s", "pages/s", "MiB/s",
                "ours_each_s", "peer_s", "peer/ours");
    for (const QString& format : {QStringLiteral("docx"), QStringLiteral("pptx"), QStringLiteral("pdf")}) {
        const QStringList files = filesIn(QDir(corpus).filePath(format), format);
        if (files.isEmpty()) {
            continue;
        }
        const int pages = pagesPerFile.value(format).toInt() * int(files.size());
        runQuiet(QStringList{doc2md} + files); // warm the page cache
        const Run batch = runQuiet(QStringList{doc2md} + files);
        Totals mine;
        mine.seconds = batch.seconds;
        mine.maxRssKb = batch.maxRssKb;
        mine.failures = batch.ok ? 0 : 1;
        const Totals each = runAll(files, ours);
        peakKb = std::max({peakKb, mine.maxRssKb, each.maxRssKb});
        Totals peer;
        bool havePeer = false;
        if (format == QLatin1String("docx") && !pandoc.isEmpty()) {
            peer = runAll(files, [&](const QString& f) { return QStringList{pandoc, QStringLiteral("-t"), QStringLiteral("gfm"), f, QStringLiteral("-o"), QStringLiteral("/dev/null")}; });
            havePeer = true;
            docxSpeedup = figure(peer.seconds / mine.seconds, 2);
        } else if (format == QLatin1String("pdf") && !pdftotext.isEmpty()) {
            peer = runAll(files, [&](const QString& f) { return QStringList{pdftotext, f, QStringLiteral("/dev/null")}; });
            havePeer = true;
            pdfRatio = figure(mine.seconds / peer.seconds, 2);
        }
        if (format == QLatin1String("pptx")) {
            pptxPagesPerSecond = figure(pages / mine.seconds, 0);
        }
        std::fprintf(out, "%-6s %6lld %6d %9.3f %10.1f %9.2f %12.3f %10s %9s%s\n", qPrintable(format), static_cast<long long>(files.size()), pages,
                    mine.seconds, pages / mine.seconds, double(totalBytes(files)) / (1024.0 * 1024.0) / mine.seconds, each.seconds,
                    havePeer ? qPrintable(figure(peer.seconds, 3)) : "-",
                    havePeer ? qPrintable(figure(peer.seconds / mine.seconds, 2)) : "-",
                    mine.failures + each.failures + peer.failures > 0 ? "  (failures!)" : "");
    }
    for (const QString& file : filesIn(QDir(corpus).filePath(QStringLiteral("large")), QStringLiteral("*"))) {
        const Run run = runQuiet(ours(file));
        peakKb = std::max(peakKb, run.maxRssKb);
        std::fprintf(out, "large  %s: %.3f s, peak %.1f MiB%s\n", qPrintable(QFileInfo(file).fileName()), run.seconds, run.maxRssKb / 1024.0,
                    run.ok ? "" : " (failed!)");
    }
    if (pandoc.isEmpty() || pdftotext.isEmpty()) {
        std::fprintf(out, "peers missing (pandoc, pdftotext): run.sh installs them\n");
    }
    // The bomb: a page of text operators that takes a reader far longer than its deadline (the real 30 s
    // in the full run).
    const BombFigures bomb = smoke ? measureBomb(scratch.path(), 256LL << 20, tn::Ms(300))
                                   : measureBomb(scratch.path(), 2048LL << 20, tn::DocumentExtractorConfig().timeout);
    std::fprintf(out, "bomb  %s after %.3f s (%.0f ms past its deadline); a small PDF beside it: %.0f ms\n", qPrintable(bomb.outcome),
                bomb.timeoutSeconds, bomb.overrunMs, bomb.smallMs);
    std::fprintf(out, "docx_speedup_vs_pandoc=%s\n", qPrintable(docxSpeedup));
    std::fprintf(out, "pdf_time_ratio_vs_pdftotext=%s\n", qPrintable(pdfRatio));
    std::fprintf(out, "pptx_pages_per_s=%s\n", qPrintable(pptxPagesPerSecond));
    std::fprintf(out, "peak_rss_mib=%.1f\n", peakKb / 1024.0);
    std::fprintf(out, "bomb_outcome=%s\n", qPrintable(bomb.outcome));
    std::fprintf(out, "bomb_overrun_ms=%.0f\n", bomb.overrunMs);
    std::fprintf(out, "small_beside_bomb_ms=%.0f\n", bomb.smallMs);
    return 0;
}
