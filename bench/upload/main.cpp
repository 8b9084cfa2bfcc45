// bench-upload: multipart upload throughput and peak memory against curl on loopback. See README.md.
#include "cloud/file_tools.h"
#include "core/app_logger.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_object_storage.h"
#include "support/fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace tn;

namespace {

// Bytes in a MiB. Command-line sizes are multiplied by it, so --size-mib 256 gives 268,435,456
// bytes. It is also the block size of the test file.
constexpr qint64 MiB = 1024 * 1024;

void out(const QString& line)
{
    // Qt::endl flushes, so each result line reaches the reader even if the process exits right
    // after.
    QTextStream(stdout) << line << Qt::endl;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 statusKiB(const QByteArray& field)
{
    // Opened anew on each call, so the 5 ms sampler reads fresh values every time.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Matching on the field plus a colon at the start of a line means a name that is a prefix
        // of another cannot match. Example: "VmRSS:\t  123456 kB" becomes "\t  123456 kB" after
        // the colon, "123456 kB" once trimmed, and "123456" as the first word.
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // Also returned when no line carries the field.
    return -1;
}

// Resets the kernel's resident high-water mark of this process (Linux 4.0+).
bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" resets VmHWM to the current RSS. The result tells main whether VmHWM can stand
    // for the peak of the runs, or whether only the sampled VmRSS counts.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The child: the fake service and its object storage, bodies counted and dropped, until stdin closes.
int serve(const QString& token)
{
    // Runs in the child that main starts with --serve. It accepts only the token main passed,
    // which is the same token the client side stores.
    test::FakeService service;
    service.validTokens.insert(token);
    service.storage().keepBodies = false;
    // A failed listen ends the child with 1 before any ready line, so main sees no output and
    // reports that the service did not start.
    if (!service.listen()) {
        return 1;
    }
    // The handshake main parses: words 1 and 2 are the service port and the object storage port,
    // e.g. "ready 40123 40124". The flush is needed because stdout to a pipe is block-buffered.
    std::printf("ready %d %d\n", service.port(), service.storage().port());
    std::fflush(stdout);
    // Stdin is the pipe from main; main closing it is the signal to shut down.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        // read returns 0 at end of file and a negative value on error, and either one quits. Any
        // other input is read and ignored.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// Fills the file in 1 MiB blocks and cuts the last block to what remains, so 12 MiB plus 100 bytes
// ends with a 100-byte write.
bool writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qint64 i = 0; i < block.size(); ++i) {
            // The value depends on the block index through written / MiB, so neighbouring blocks
            // differ instead of one MiB repeating.
            block[i] = static_cast<char>((i * 131 + written / MiB * 7) % 253);
        }
        if (file.write(block.left(std::min<qint64>(block.size(), size - written))) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Runs in two roles. Started plainly, it measures; with --serve, it is the fake service child that
// the measuring process launches from its own executable.
int main(int argc, char** argv)
{
    // No keyring round trips, and the log and settings files in a folder of the benchmark's own.
    qputenv("TARNOVELLE_SECRET_STORE", "file");
    // The environment is set before the application object and the stores exist, so the settings
    // and logs land inside this temporary directory.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Run as the fake service (internal)."));
    // Both roles use the token: the parent passes its own value to the child, so the service
    // accepts what the client sends.
    QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Bearer token (internal)."), QStringLiteral("T"),
                                   QStringLiteral("bench-token"));
    QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size in MiB."), QStringLiteral("N"),
                                  QStringLiteral("256"));
    QCommandLineOption partOption(QStringLiteral("part-mib"), QStringLiteral("Part size in MiB."), QStringLiteral("N"),
                                  QStringLiteral("5"));
    QCommandLineOption concurrencyOption(QStringLiteral("concurrency"), QStringLiteral("Parts in flight."),
                                         QStringLiteral("N"), QStringLiteral("4"));
    // Each side runs this many times, and the highest MB/s is reported.
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each side; the best counts."),
                                  QStringLiteral("N"), QStringLiteral("3"));
    QCommandLineOption smokeOption(QStringLiteral("smoke"), QStringLiteral("A run of seconds: 12 MiB, one run of each side."));
    parser.addOptions({serveOption, tokenOption, sizeOption, partOption, concurrencyOption, runsOption, smokeOption});
    parser.process(app);
    const QString token = parser.value(tokenOption);
    // The child returns here and never reaches the benchmark.
    if (parser.isSet(serveOption)) {
        return serve(token);
    }
    const bool smoke = parser.isSet(smokeOption);
    // --smoke overrides --size-mib with 12 MiB; the part size and concurrency still come from
    // their options.
    const qint64 size = (smoke ? 12 : parser.value(sizeOption).toLongLong()) * MiB;
    const qint64 partSize = parser.value(partOption).toLongLong() * MiB;
    const int concurrency = parser.value(concurrencyOption).toInt();
    // A count below 1, including text that parses as 0, becomes 1.
    const int runs = smoke ? 1 : std::max(1, parser.value(runsOption).toInt());
    // toLongLong and toInt give 0 for text that is not a number, which this check rejects, e.g.
    // --part-mib x.
    if (size <= 0 || partSize <= 0 || concurrency <= 0) {
        out(QStringLiteral("bench-upload: bad sizes"));
        return 2;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    if (!dir.isValid() || !writeFile(path, size)) {
        out(QStringLiteral("bench-upload: cannot write the test file"));
        return 1;
    }

    // The service in a process of its own.
    QProcess child;
    // The child is this same executable, given --serve and the same token.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QStringLiteral("--token"), token});
    // Waits up to 10 s for the child's first output, the ready line.
    if (!child.waitForReadyRead(10000)) {
        out(QStringLiteral("bench-upload: the fake service did not start"));
        return 1;
    }
    // Splits "ready <service port> <storage port>". value() yields an empty entry rather than
    // failing if the line is short.
    const QList<QByteArray> ready = child.readLine().trimmed().split(' ');
    const QString serviceUrl = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(ready.value(1));
    const QString storageUrl = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(ready.value(2));

    SettingsStore::installShared(SettingsStore::inMemory());
    SecretStore::shared().write(Settings::AccessToken.key(), token);
    FileToolsConfig config;
    // Every service client that FileTools builds gets the loopback service URL.
    config.serviceConfig = [serviceUrl] {
        ServiceClient::Config c;
        c.baseUrl = QUrl(serviceUrl);
        c.appVersion = QStringLiteral("1.0.0");
        c.preferredLocalizations = [] { return QStringList{QStringLiteral("zh-Hans")}; };
        return c;
    };
    FileTools tools(config);

    // Ours.
    const qint64 idleKiB = statusKiB("VmRSS");
    // Reset after the idle sample, so VmHWM later covers the upload runs and not startup or the
    // writing of the test file.
    const bool kernelPeak = resetPeakRss();
    qint64 sampledPeakKiB = idleKiB;
    QTimer sampler;
    // Sampling every 5 ms backs up VmHWM and is the only peak source when the reset failed; spikes
    // between samples can be missed.
    QObject::connect(&sampler, &QTimer::timeout, [&] { sampledPeakKiB = std::max(sampledPeakKiB, statusKiB("VmRSS")); });
    sampler.start(5);
    double oursBest = 0;
    for (int run = 0; run < runs; ++run) {
        std::optional<Result<MultipartUploadResult>> result;
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        // Each run opens the file anew and uploads it in parts of partSize, with up to concurrency
        // parts in flight.
        tools.multipartUpload(OpenedFile::open(path, OpenedFile::Links::Follow).value(), QStringLiteral("upload.bin"), QString(),
                              QStringLiteral("application/octet-stream"), QStringLiteral("pc_clipboard"), partSize,
                              concurrency, 3600, 15, {}, [&](Result<MultipartUploadResult> r) {
                                  result.emplace(std::move(r));
                                  loop.quit();
                              });
        // The local loop runs until the completion callback quits it, so each run is timed from
        // the call to the callback.
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!result->ok()) {
            out(QStringLiteral("bench-upload: upload failed: ") + result->error().description);
            return 1;
        }
        // MB here is 10^6 bytes: 256 MiB in 2.0 s gives 268,435,456 / 1e6 / 2.0 ≈ 134.2 MB/s.
        const double mbs = size / 1e6 / seconds;
        out(QStringLiteral("ours run %1: %2 s, %3 MB/s").arg(run + 1).arg(seconds, 0, 'f', 3).arg(mbs, 0, 'f', 1));
        oursBest = std::max(oursBest, mbs);
    }
    sampler.stop();
    // Takes the larger of the kernel peak and the sampled peak. Example: idle 40,000 KiB and peak
    // 72,768 KiB give (72,768 − 40,000) / 1024 = 32.0 MiB above idle.
    const qint64 peakKiB = kernelPeak ? std::max(statusKiB("VmHWM"), sampledPeakKiB) : sampledPeakKiB;
    const double peakAboveIdleMiB = (peakKiB - idleKiB) / 1024.0;

    // curl, with the same parts cut beforehand.
    double curlBest = 0;
    // Without curl, curl_mb_s stays 0 and ratio_to_curl prints 0.00.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        out(QStringLiteral("curl not found: no comparison"));
    } else {
        QDir().mkpath(dir.filePath(QStringLiteral("parts")));
        QFile source(path);
        source.open(QIODevice::ReadOnly);
        QByteArray curlConfig;
        // Cuts the file once, outside the timed runs, into numbered parts of partSize with the
        // last one shorter; 12 MiB in 5 MiB parts gives parts 1–3 of 5, 5 and 2 MiB. Each part
        // gets a config entry that uploads it as that part number and discards the response.
        for (qint64 offset = 0, n = 1; offset < size; offset += partSize, ++n) {
            const QString partPath = dir.filePath(QStringLiteral("parts/part-%1").arg(n));
            QFile part(partPath);
            part.open(QIODevice::WriteOnly);
            part.write(source.read(partSize));
            curlConfig += "upload-file = \"" + partPath.toUtf8() + "\"\nurl = \"" + storageUrl.toUtf8()
                          + "/tarnovelle-dev/bench/curl.bin?uploadId=C&partNumber=" + QByteArray::number(n)
                          + "\"\noutput = \"/dev/null\"\n";
        }
        QFile cfg(dir.filePath(QStringLiteral("curl.cfg")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write(curlConfig);
        cfg.close();
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            // --parallel-max matches our concurrency, --fail turns HTTP error statuses into a
            // nonzero exit, and the empty Content-Type: header removes curl's own Content-Type.
            process.start(curl, {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(concurrency),
                                 QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                                 QStringLiteral("-H"), QStringLiteral("Content-Type:"), QStringLiteral("-K"), cfg.fileName()});
            process.waitForFinished(-1);
            // A crash counts as -1, so it also fails the benchmark.
            const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (code != 0) {
                out(QStringLiteral("bench-upload: curl failed with %1: ").arg(code)
                    + QString::fromLocal8Bit(process.readAllStandardError()));
                return 1;
            }
            const double mbs = size / 1e6 / seconds;
            out(QStringLiteral("curl run %1: %2 s, %3 MB/s").arg(run + 1).arg(seconds, 0, 'f', 3).arg(mbs, 0, 'f', 1));
            curlBest = std::max(curlBest, mbs);
        }
    }

    // Closing the child's stdin makes its read return 0 and quit its loop. The child is killed
    // only if it has not exited within 5 s.
    child.closeWriteChannel();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(2000);
    }

    AppLogger::shared().drain();
    // peak_source names the figure that fed the peak: VmHWM when the reset worked, sampled VmRSS
    // otherwise.
    out(QStringLiteral("file_mib=%1 part_mib=%2 concurrency=%3 runs=%4 peak_source=%5")
            .arg(size / MiB)
            .arg(partSize / MiB)
            .arg(concurrency)
            .arg(runs)
            .arg(kernelPeak ? QStringLiteral("VmHWM") : QStringLiteral("sampled VmRSS")));
    out(QStringLiteral("throughput_mb_s=%1").arg(oursBest, 0, 'f', 1));
    out(QStringLiteral("curl_mb_s=%1").arg(curlBest, 0, 'f', 1));
    // Prints 0.00 when curl was missing; 300 against 400 MB/s gives 0.75.
    out(QStringLiteral("ratio_to_curl=%1").arg(curlBest > 0 ? oursBest / curlBest : 0.0, 0, 'f', 2));
    out(QStringLiteral("peak_rss_above_idle_mib=%1").arg(peakAboveIdleMiB, 0, 'f', 1));
    return 0;
}
