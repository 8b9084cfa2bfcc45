// bench-screenshot-burst [--bursts 300:3,3000:10] [--width 800] [--height 500] [--x11] [--smoke]
//
// Screenshots saved into the watched folder in bursts, through the real application: signed in against
// dev-service (the cloud road), a LAN phone (phone-sim) connected, so that one screenshot at a time goes
// over the LAN while the others take the cloud. A burst of N:S writes N distinct screenshot PNGs evenly
// over S seconds; a fresh application serves each burst. Meanwhile the application is watched from
// outside: its threads and resident memory (/proc), its open files, and its single-instance socket,
// asked every 20 ms as a later launch asks it (the answer comes from its main thread).
//
// Figures per burst (prefix burst<N>_): idle_threads, peak_threads, peak_rss_above_idle_mib (the kernel's
// high-water mark, reset at the burst's start, else the sampled peak), peak_open_files, max_stall_ms (the
// slowest answer of the socket; 5000 when none came), probes, seconds_to_last_upload (from the first
// write until the last screenshot reached the phone or the cloud, or failed), to_phone, to_cloud, failed,
// lost (neither reached the phone nor the cloud, nor failed, within the watch).
// Goals for 300 in 3 s: under 64 threads and 96 MiB above idle, every answer within 100 ms, every
// screenshot to the phone or the cloud. --smoke: one burst of 20 in 1 s, offscreen; judges nothing.
// --x11 keeps the application on the X display (run it under xvfb-run); offscreen otherwise.
#include "common/proc_stats.h"
#include "platform/qt/instance_channel.h"
#include "support/e2e_processes.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kProbeEveryMs = 20;
constexpr int kNoAnswerMs = 5000;

struct Burst {
    int count = 0;
    double seconds = 0;
};

struct Figures {
    int idleThreads = 0;
    int peakThreads = 0;
    double peakRssAboveIdleMiB = 0;
    int peakOpenFiles = 0;
    double maxStallMs = -1;
    int probes = 0;
    double secondsToLastUpload = -1;
    int toPhone = 0;
    int toCloud = 0;
    int failed = 0;
    int lost = 0;
};

int openFiles(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// The resident high-water mark of the process starts again from its current size.
bool resetPeakRss(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Screenshot-sized PNGs with some texture (a desktop's screenshot compresses, but not to nothing); a few
// variants, each file still distinct by the pixel row that carries its number.
QList<QImage> pictures(int width, int height)
{
    QList<QImage> out;
    QRandomGenerator random(7);
    for (int v = 0; v < 8; ++v) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(240, 240, 240));
        QPainter painter(&image);
        for (int i = 0; i < 400; ++i) {
            painter.fillRect(random.bounded(width), random.bounded(height), random.bounded(1, 120), random.bounded(1, 24),
                             QColor::fromRgb(random.generate() | 0xff000000u));
        }
        painter.end();
        // Lines of "text": dark specks on the light ground, which compress about as badly as real text does.
        for (int y = 8; y + 10 < height; y += 18) {
            for (int x = 8; x < width - 8; ++x) {
                for (int dy = 0; dy < 10; ++dy) {
                    if (random.bounded(9) == 0) {
                        image.setPixel(x, y + dy, qRgb(30, 30, 30 + random.bounded(40)));
                    }
                }
            }
        }
        out << image;
    }
    return out;
}

QByteArray encode(QImage image, int number)
{
    for (int x = 0; x < 32 && x < image.width(); ++x) {
        image.setPixel(x, 0, (number >> (x % 32)) & 1 ? 0xff000000u : 0xffffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Asks the single-instance socket every 20 ms on a thread of its own, keeping the slowest answer.
class Prober {
public:
    explicit Prober(QString socketPath)
        : thread_(QThread::create([this, socketPath] {
            while (!stop_) {
                tn::InstanceChannel launch(socketPath);
                QElapsedTimer clock;
                clock.start();
                const bool answered = launch.forward({}, kNoAnswerMs);
                const double ms = answered ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : kNoAnswerMs;
                {
                    std::lock_guard lock(mutex_);
                    worst_ = std::max(worst_, ms);
                    ++probes_;
                }
                QThread::msleep(kProbeEveryMs);
            }
        }))
    {
        thread_->start();
    }
    ~Prober() { finish(); }
    void finish()
    {
        stop_ = true;
        if (thread_) {
            thread_->wait();
            delete thread_;
            thread_ = nullptr;
        }
    }
    double worst()
    {
        std::lock_guard lock(mutex_);
        return worst_;
    }
    int probes()
    {
        std::lock_guard lock(mutex_);
        return probes_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    double worst_ = -1;
    int probes_ = 0;
    QThread* thread_;
};

// Counts what the application and the phone say, reading only what is new each time.
struct Outcomes {
    qsizetype appRead = 0;
    qsizetype phoneRead = 0;
    int toPhone = 0;
    int uploaded = 0;
    int unannounced = 0;
    int failed = 0;

    void update(const QString& app, const QString& phone)
    {
        const auto count = [](const QString& text, qsizetype from, const QString& what) {
            int n = 0;
            const qsizetype end = text.lastIndexOf(QLatin1Char('\n')) + 1; // whole lines only
            for (qsizetype at = text.indexOf(what, from); at >= 0 && at < end; at = text.indexOf(what, at + what.size())) {
                ++n;
            }
            return n;
        };
        const qsizetype appEnd = app.lastIndexOf(QLatin1Char('\n')) + 1;
        if (appEnd > appRead) {
            uploaded += count(app, appRead, QStringLiteral("剪贴板文件云上传完成："));
            unannounced += count(app, appRead, QStringLiteral("剪贴板文件已上传，但未能通知手机："));
            failed += count(app, appRead, QStringLiteral("剪贴板文件云上传失败："));
            appRead = appEnd;
        }
        const qsizetype phoneEnd = phone.lastIndexOf(QLatin1Char('\n')) + 1;
        if (phoneEnd > phoneRead) {
            toPhone += count(phone, phoneRead, QStringLiteral("file: Screenshot_"));
            phoneRead = phoneEnd;
        }
    }
    int ended() const { return toPhone + uploaded + failed; }
};

Figures runBurst(const Burst& burst, const QList<QImage>& images, bool x11)
{
    Figures figures;
    // The screenshots are made beforehand beside the watched folder, and each is moved into it at its
    // time, dated then: the burst's pace is the folder's, not that of this process's encoder.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("shots"));
    const QString staging = root.filePath(QStringLiteral("staging"));
    QDir().mkpath(folder);
    QDir().mkpath(staging);
    for (int i = 0; i < burst.count; ++i) {
        QFile file(QDir(staging).filePath(QStringLiteral("%1.png").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(encode(images[i % images.size()], i)) <= 0) {
            std::fprintf(stderr, "cannot write the screenshots\n");
            return figures;
        }
    }
    QTemporaryDir received;
    const QString token = QStringLiteral("T-bench-burst");
    tn::test::DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), token});
    if (dev.url().isEmpty()) {
        std::fprintf(stderr, "dev-service did not start\n");
        return figures;
    }
    tn::test::AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), token, dev.url(),
                             QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), folder}},
                             [x11](const QString&, QProcessEnvironment& env) {
                                 if (!x11) {
                                     env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                                 }
                             });
    const int port = app.waitForServerPort();
    if (port <= 0 || !app.waitForOutput(QStringLiteral("系统截图文件监控已启动"), 20000)
        || !app.waitForOutput(QStringLiteral("网关 WS 已连接"), 20000)) {
        std::fprintf(stderr, "the application did not start:\n%s\n", app.output().right(3000).toUtf8().constData());
        return figures;
    }
    tn::test::PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    if (!phone.waitFor(QStringLiteral("connected:")) || !app.waitForOutput(QStringLiteral("客户端已连接："), 5000)) {
        std::fprintf(stderr, "the phone did not connect:\n%s\n", phone.output().toUtf8().constData());
        return figures;
    }
    const qint64 pid = [&] {
        // The application: the child of ours that runs its program.
        for (const qint64 candidate : bench::processTree(QCoreApplication::applicationPid())) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(candidate));
            if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().startsWith(QFile::encodeName(QStringLiteral(TARNOVELLE_APP_BIN)))) {
                return candidate;
            }
        }
        return qint64(0);
    }();
    QString socketPath;
    tn::test::waitFor([&] { return !(socketPath = app.instanceSocket()).isEmpty(); }, 10000);
    if (pid <= 0 || socketPath.isEmpty()) {
        std::fprintf(stderr, "the application's process or socket was not found\n");
        return figures;
    }

    // Idle: a second to settle, then its size and threads.
    tn::test::waitFor([] { return false; }, 1000);
    qint64 idleKb = bench::statusKb(pid, "VmRSS:");
    figures.idleThreads = static_cast<int>(bench::statusKb(pid, "Threads:"));
    const bool kernelPeak = resetPeakRss(pid);
    qint64 sampledPeakKb = idleKb;

    Prober prober(socketPath);
    const auto sample = [&] {
        figures.peakThreads = std::max(figures.peakThreads, static_cast<int>(bench::statusKb(pid, "Threads:")));
        sampledPeakKb = std::max(sampledPeakKb, bench::statusKb(pid, "VmRSS:"));
        figures.peakOpenFiles = std::max(figures.peakOpenFiles, openFiles(pid));
    };

    // The burst: each file dated now and moved into place whole, as screenshot tools save theirs.
    QElapsedTimer clock;
    clock.start();
    Outcomes outcomes;
    qint64 lastEndMs = 0;
    int lastEnded = 0;
    int written = 0;
    const double intervalMs = burst.seconds * 1000.0 / std::max(1, burst.count);
    const qint64 watchMs = static_cast<qint64>(burst.seconds * 1000) + 60000 + burst.count * 20;
    while (clock.elapsed() < watchMs) {
        while (written < burst.count && written * intervalMs <= clock.elapsed()) {
            const QString name = QStringLiteral("Screenshot_%1.png").arg(written, 5, 10, QLatin1Char('0'));
            const QByteArray made = QFile::encodeName(QDir(staging).filePath(QStringLiteral("%1.png").arg(written)));
            ::utimensat(AT_FDCWD, made.constData(), nullptr, 0);
            ::rename(made.constData(), QFile::encodeName(QDir(folder).filePath(name)).constData());
            ++written;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5); // the children's output comes in
        sample();
        outcomes.update(app.output(), phone.output());
        if (outcomes.ended() != lastEnded) {
            lastEnded = outcomes.ended();
            lastEndMs = clock.elapsed();
        }
        if (written == burst.count && outcomes.ended() >= burst.count) {
            break;
        }
        QThread::msleep(5);
    }
    // A little longer, for answers that come late.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sample();
        QThread::msleep(25);
    }
    prober.finish();
    outcomes.update(app.output(), phone.output());

    const qint64 kernelPeakKb = kernelPeak ? bench::statusKb(pid, "VmHWM:") : 0;
    figures.peakRssAboveIdleMiB = static_cast<double>(std::max(kernelPeakKb, sampledPeakKb) - idleKb) / 1024.0;
    figures.maxStallMs = prober.worst();
    figures.probes = prober.probes();
    figures.toPhone = outcomes.toPhone;
    figures.toCloud = outcomes.uploaded - outcomes.unannounced;
    figures.failed = outcomes.failed + outcomes.unannounced;
    figures.lost = burst.count - outcomes.ended();
    figures.secondsToLastUpload = static_cast<double>(lastEndMs) / 1000.0;
    if (figures.lost > 0) {
        std::fprintf(stderr, "burst of %d: %d screenshots unaccounted for; the application's last lines:\n%s\n", burst.count,
                     figures.lost, app.output().right(3000).toUtf8().constData());
    }
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool smoke = args.contains(QStringLiteral("--smoke"));
    const bool x11 = args.contains(QStringLiteral("--x11"));
    QString burstsText = smoke ? QStringLiteral("20:1") : QStringLiteral("300:3,3000:10");
    int width = 800;
    int height = 500;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--bursts")) {
            burstsText = args[i + 1];
        } else if (args[i] == QLatin1String("--width")) {
            width = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--height")) {
            height = args[i + 1].toInt();
        }
    }
    std::vector<Burst> bursts;
    for (const QString& item : burstsText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bursts.push_back({item.section(QLatin1Char(':'), 0, 0).toInt(), item.section(QLatin1Char(':'), 1, 1).toDouble()});
    }
    const QList<QImage> images = pictures(std::max(64, width), std::max(64, height));
    std::printf("screenshot_bytes=%lld\n", static_cast<long long>(encode(images[0], 0).size()));

    std::vector<std::pair<Burst, Figures>> results;
    for (const Burst& burst : bursts) {
        results.emplace_back(burst, runBurst(burst, images, x11));
    }
    for (const auto& [burst, f] : results) {
        const std::string p = "burst" + std::to_string(burst.count) + "_";
        std::printf("%sseconds=%.1f\n", p.c_str(), burst.seconds);
        std::printf("%sidle_threads=%d\n", p.c_str(), f.idleThreads);
        std::printf("%speak_threads=%d\n", p.c_str(), f.peakThreads);
        std::printf("%speak_rss_above_idle_mib=%.1f\n", p.c_str(), f.peakRssAboveIdleMiB);
        std::printf("%speak_open_files=%d\n", p.c_str(), f.peakOpenFiles);
        std::printf("%smax_stall_ms=%.1f\n", p.c_str(), f.maxStallMs);
        std::printf("%sprobes=%d\n", p.c_str(), f.probes);
        std::printf("%sseconds_to_last_upload=%.2f\n", p.c_str(), f.secondsToLastUpload);
        std::printf("%sto_phone=%d\n", p.c_str(), f.toPhone);
        std::printf("%sto_cloud=%d\n", p.c_str(), f.toCloud);
        std::printf("%sfailed=%d\n", p.c_str(), f.failed);
        std::printf("%slost=%d\n", p.c_str(), f.lost);
    }
    return 0;
}
