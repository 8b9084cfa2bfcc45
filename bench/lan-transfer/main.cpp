// bench-lan-transfer [--size-mib 256] [--texts 10000] [--smoke]
//
// 0. Measures the round trip of a small request (server info), paced below the server's message rate
//    as a phone's requests are: the server drops a client that goes past it.
// 1. Sends a file to an auto-acknowledging fake phone on loopback and reports the throughput, the
//    protocol's ceiling for the same run (chunk size / (5 ms pacing + measured round trip)) and their
//    ratio. The round trip of a chunk runs from the end of its pacing delay to the arrival of its
//    acknowledgement at the server (wire time both ways and the phone's handling); it is measured for
//    every chunk of the run from the server's log lines, and the timer's own slack is left out of it.
// 2. Reports the peak resident memory of the process above its idle level (chunks are streamed from the
//    file, so this stays small whatever the file size).
// 3. Sends texts one after another and reports the median and 99th percentile from send to receipt.
// The figures come last, one name=value line each. --smoke runs it in a few seconds with a 4 MiB file
// and 200 texts.
#include "core/app_logger.h"
#include "core/settings_store.h"
#include "lan/lan_server_config.h"
#include "lan/phone_link.h"
#include "lan/web_socket_server_service.h"
#include "support/fake_phone.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdio>
#include <vector>

using namespace tn;
using Clock = std::chrono::steady_clock;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').front().toLongLong();
        }
    }
    return 0;
}

// Lowers the high-water mark to the current level, so the peak of what follows can be read.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// How late a 5 ms precise timer fires on a thread of its own (median, ms): the server's pacing delay
// is such a timer, so its slack is counted as the server's overhead, not as round trip.
double measureTimerSlackMs()
{
    std::vector<double> slack;
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    for (int i = 0; i < 50; ++i) {
        std::atomic<qint64> firedAt{0};
        qint64 armedAt = 0;
        QMetaObject::invokeMethod(&context, [&] {
            armedAt = nowNs();
            QTimer::singleShot(5, Qt::PreciseTimer, &context, [&] { firedAt = nowNs(); });
        });
        while (firedAt == 0) {
            QThread::usleep(100);
        }
        slack.push_back(static_cast<double>(firedAt - armedAt) / 1e6 - 5.0);
    }
    QMetaObject::invokeMethod(&context, [&] { context.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return std::max(0.0, percentile(slack, 0.5));
}

// Runs the event loop until done() or the time-out.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(0);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
    return done();
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    SettingsStore::installShared(SettingsStore::inMemory());

    const QStringList args = app.arguments();
    const bool smoke = args.contains(QStringLiteral("--smoke"));
    qint64 sizeMiB = smoke ? 4 : 256;
    int textCount = smoke ? 200 : 10000;
    const int probeCount = smoke ? 10 : 100;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib")) {
            sizeMiB = args[i + 1].toLongLong();
        } else if (args[i] == QLatin1String("--texts")) {
            textCount = args[i + 1].toInt();
        }
    }

    // The file, written in 1 MiB blocks.
    const QString path = home.filePath(QStringLiteral("payload.bin"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 m = 0; m < sizeMiB; ++m) {
            for (int i = 0; i < block.size(); ++i) {
                block[i] = static_cast<char>((m * 131 + i * 7) & 0xFF);
            }
            f.write(block);
        }
    }

    LanPhoneLink link;
    int port = 0;
    WebSocketServerService::Callbacks callbacks;
    callbacks.onServerStarted = [&](int p) { port = p; };
    WebSocketServerService server(callbacks, link);
    server.start(0);
    if (!runUntil([&] { return port > 0; }, 5000)) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    test::FakePhone phone;
    phone.discardData = true;
    if (!phone.connectTo(static_cast<quint16>(port)) || !runUntil([&] { return link.isInstalled(); }, 5000)) {
        std::fprintf(stderr, "phone did not connect\n");
        return 1;
    }

    // Round trip of a small request on the same connection, one request per probe period: a third
    // under the server's message rate, so the limit never counts the probes against the phone.
    const int probePeriodMs = static_cast<int>(1500.0 / LanServerConfig{}.messagesPerSecond);
    std::vector<double> rtts;
    for (int i = 0; i < probeCount; ++i) {
        const size_t before = phone.envelopes.size();
        const qint64 t0 = nowNs();
        phone.sendGetServerInfo(1);
        if (!runUntil([&] { return phone.envelopes.size() > before; }, 2000)) {
            std::fprintf(stderr, "server info request %d was not answered\n", i);
            return 1;
        }
        rtts.push_back(static_cast<double>(nowNs() - t0) / 1e6);
        runUntil([&] { return nowNs() - t0 >= probePeriodMs * 1000000LL; }, probePeriodMs + 100);
    }
    if (!phone.isConnected()) {
        std::fprintf(stderr, "the server dropped the phone during the round-trip probes\n");
        return 1;
    }
    phone.envelopes.clear();
    phone.receivedAtNs.clear();
    const double smallRttMs = percentile(rtts, 0.5);

    runUntil([] { return false; }, 200);
    const qint64 idleKiB = statusKiB("VmRSS");
    resetPeak();

    // The server's own log lines give, per file frame, when it was handed to the socket's event loop
    // (its write follows 5 ms later) and when its acknowledgement came back.
    std::mutex timesMutex;
    std::map<QString, qint64> handedAt;
    std::map<QString, qint64> ackedAt;
    std::vector<std::pair<qint64, qint64>> ackThenNext; // (ack time, next hand-off time)
    qint64 lastAck = 0;
    const int listener = AppLogger::shared().addListener([&](int, const QString&, const QString& message) {
        const qint64 t = nowNs();
        std::lock_guard lock(timesMutex);
        if (message.startsWith(QStringLiteral("发送分片 packetID: ")) || message.startsWith(QStringLiteral("发送首包 packetID: "))) {
            handedAt[message.section(QLatin1Char(' '), 2)] = t;
            if (lastAck) {
                ackThenNext.emplace_back(lastAck, t);
            }
        } else if (message.startsWith(QLatin1String("ack: "))) {
            ackedAt[message.section(QLatin1String("ref="), 1)] = t;
            lastAck = t;
        }
    });

    std::optional<bool> fileResult;
    const qint64 t0 = nowNs();
    link.sendFile(OpenedFile::open(path, OpenedFile::Links::Follow).value(),
                  [&](PhoneLink::FileResult r) { fileResult = r == PhoneLink::FileResult::Sent; });
    runUntil([&] { return fileResult.has_value(); }, 600000);
    const double seconds = static_cast<double>(nowNs() - t0) / 1e9;
    const qint64 peakKiB = statusKiB("VmHWM");
    const auto* received = phone.lastFile();
    if (!fileResult.value_or(false) || !received || received->receivedBytes != sizeMiB * 1024 * 1024) {
        std::fprintf(stderr, "file transfer failed\n");
        return 1;
    }
    AppLogger::shared().removeListener(listener);
    std::vector<double> roundTrips;
    std::vector<double> turnarounds;
    {
        std::lock_guard lock(timesMutex);
        for (const auto& [id, handed] : handedAt) {
            if (auto it = ackedAt.find(id); it != ackedAt.end()) {
                roundTrips.push_back(static_cast<double>(it->second - handed) / 1e6 - 5.0);
            }
        }
        for (const auto& [ack, next] : ackThenNext) {
            turnarounds.push_back(static_cast<double>(next - ack) / 1e6);
        }
    }
    // The ceiling for this very run: every chunk's cycle at its best is the pacing plus its own round trip,
    // so the mean round trip (not the median) gives the ceiling of the whole transfer.
    const double timerSlackMs = measureTimerSlackMs();
    const double rttMs = std::max(0.0, mean(roundTrips) - timerSlackMs);
    const double bytes = static_cast<double>(sizeMiB) * 1024 * 1024;
    const double throughput = bytes / seconds / 1e6;
    const double ceiling = 524288.0 / ((5.0 + rttMs) / 1000.0) / 1e6;
    phone.envelopes.clear();
    phone.receivedAtNs.clear();
    phone.files.clear();

    // Texts one after another: each is sent once the previous one has arrived.
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(textCount));
    const QString text = QStringLiteral("剪贴板文本 clipboard text 0123456789");
    for (int i = 0; i < textCount; ++i) {
        const int before = static_cast<int>(phone.texts.size());
        const qint64 sent = nowNs();
        link.sendText(text, nullptr);
        if (!runUntil([&] { return phone.texts.size() > before; }, 5000)) {
            std::fprintf(stderr, "text %d did not arrive\n", i);
            return 1;
        }
        latencies.push_back(static_cast<double>(phone.receivedAtNs.back() - sent) / 1e6);
    }

    std::printf("file_mib=%lld\nseconds=%.3f\nidle_rss_mib=%.1f\n", static_cast<long long>(sizeMiB), seconds,
                static_cast<double>(idleKiB) / 1024.0);
    std::printf("small_message_round_trip_ms=%.3f\nchunk_round_trip_ms=%.3f\ntimer_slack_ms=%.3f\n"
                "server_turnaround_ms=%.3f\n",
                smallRttMs, rttMs, timerSlackMs, mean(turnarounds));
    std::printf("throughput_mb_s=%.2f\n", throughput);
    std::printf("ceiling_mb_s=%.2f\n", ceiling);
    std::printf("ratio_to_ceiling=%.3f\n", throughput / ceiling);
    std::printf("peak_rss_above_idle_mib=%.1f\n", static_cast<double>(peakKiB - idleKiB) / 1024.0);
    std::printf("text_p50_ms=%.3f\n", percentile(latencies, 0.5));
    std::printf("text_p99_ms=%.3f\n", percentile(latencies, 0.99));
    return 0;
}
