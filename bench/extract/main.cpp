// bench-extract [CORPUS_DIR]: extraction throughput of doc2md per format, against pandoc (DOCX to GFM)
// and pdftotext (PDF) when they are installed, and the peak memory of doc2md. The figures come last,
// one name=value per line.
//
// The peers take one document per run, so they run once per file. doc2md runs once per format with all
// its files, as the application extracts in a process that is already running: its start-up (the Qt
// and library loading, about 50 ms) is paid once. The table also shows doc2md run once per file.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString corpus = app.arguments().size() > 1 ? app.arguments()[1] : QDir(binDir).filePath(QStringLiteral("../bench-corpus"));
    const QString doc2md = QDir(binDir).filePath(QStringLiteral("doc2md"));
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

    std::printf("%-6s %6s %6s %9s %10s %9s %12s %10s %9s\n", "format", "files", "pages", "ours_s", "pages/s", "MiB/s",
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
        std::printf("%-6s %6lld %6d %9.3f %10.1f %9.2f %12.3f %10s %9s%s\n", qPrintable(format), static_cast<long long>(files.size()), pages,
                    mine.seconds, pages / mine.seconds, double(totalBytes(files)) / (1024.0 * 1024.0) / mine.seconds, each.seconds,
                    havePeer ? qPrintable(figure(peer.seconds, 3)) : "-",
                    havePeer ? qPrintable(figure(peer.seconds / mine.seconds, 2)) : "-",
                    mine.failures + each.failures + peer.failures > 0 ? "  (failures!)" : "");
    }
    for (const QString& file : filesIn(QDir(corpus).filePath(QStringLiteral("large")), QStringLiteral("*"))) {
        const Run run = runQuiet(ours(file));
        peakKb = std::max(peakKb, run.maxRssKb);
        std::printf("large  %s: %.3f s, peak %.1f MiB%s\n", qPrintable(QFileInfo(file).fileName()), run.seconds, run.maxRssKb / 1024.0,
                    run.ok ? "" : " (failed!)");
    }
    if (pandoc.isEmpty() || pdftotext.isEmpty()) {
        std::printf("peers missing (pandoc, pdftotext): run.sh installs them\n");
    }
    std::printf("docx_speedup_vs_pandoc=%s\n", qPrintable(docxSpeedup));
    std::printf("pdf_time_ratio_vs_pdftotext=%s\n", qPrintable(pdfRatio));
    std::printf("pptx_pages_per_s=%s\n", qPrintable(pptxPagesPerSecond));
    std::printf("peak_rss_mib=%.1f\n", peakKb / 1024.0);
    return 0;
}
