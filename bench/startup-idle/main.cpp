// bench-startup-idle [--idle-seconds 30] [--x11]
//
// Starts the application offscreen with a signed-in account in a home of its own, measures the time
// from the process start until its LAN server has accepted a WebSocket connection, then the CPU time
// it uses and its resident memory over the idle period. The figures come last, one name=value line each.
// With --x11 the application runs on the X display of DISPLAY instead (e.g. under xvfb-run), where the
// screenshot trigger reads the real pointer 30 times a second.
#include "common/proc_stats.h"
#include "support/fake_phone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using bench::cpuSeconds;

namespace {

double rssMiB(qint64 pid)
{
    return static_cast<double>(bench::statusKb(pid, "VmRSS:")) / 1024.0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int idleSeconds = 30;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--idle-seconds")) {
            idleSeconds = args[i + 1].toInt();
        }
    }
    const bool onX11 = args.contains(QStringLiteral("--x11"));

    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/config/Tarnovelle");
    QDir().mkpath(config);
    QFile defaults(config + QStringLiteral("/defaults.json"));
    defaults.open(QIODevice::WriteOnly);
    defaults.write(QJsonDocument(QJsonObject{{QStringLiteral("Tarnovelle.auth.accessToken"), QStringLiteral("T-bench")}}).toJson());
    defaults.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("TARNOVELLE_SECRET_STORE"), QStringLiteral("file"));
    // The signed-in application reaches for the service: a closed loopback port, never the real one.
    env.insert(QStringLiteral("TARNOVELLE_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), onX11 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);

    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TARNOVELLE_APP_BIN), {});
    if (!process.waitForStarted(5000)) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }

    // The port from the application's own line, then a real connection to it.
    static const QRegularExpression started(QStringLiteral("主服务启动成功，监听端口：(\\d+)"));
    QString output;
    int port = 0;
    QDeadlineTimer deadline(20000);
    while (port == 0 && !deadline.hasExpired()) {
        process.waitForReadyRead(5);
        output += QString::fromUtf8(process.readAll());
        const auto match = started.match(output);
        port = match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    tn::test::FakePhone phone;
    bool connected = false;
    while (port > 0 && !connected && !deadline.hasExpired()) {
        connected = phone.connectTo(static_cast<quint16>(port), QStringLiteral("127.0.0.1"), QStringLiteral("/ws"), 1000)
            || phone.handshakeCompleted();
    }
    const qint64 readyMs = clock.elapsed();
    if (!connected) {
        std::fprintf(stderr, "the LAN server did not accept a connection\n%s\n", output.toUtf8().constData());
        return 1;
    }
    phone.close();

    // Idle: nothing happens but the application's own timers.
    QThread::msleep(1000);
    const double cpuBefore = cpuSeconds(process.processId());
    QElapsedTimer idle;
    idle.start();
    double peakRss = 0;
    while (idle.elapsed() < idleSeconds * 1000) {
        QThread::msleep(500);
        process.readAll();
        peakRss = std::max(peakRss, rssMiB(process.processId()));
    }
    const double cpuAfter = cpuSeconds(process.processId());
    const double idleCpuPercent = (cpuAfter - cpuBefore) / (static_cast<double>(idle.elapsed()) / 1000.0) * 100.0;
    const double rss = rssMiB(process.processId());

    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    std::printf("lan_port=%d\npeak_idle_rss_mib=%.1f\n", port, peakRss);
    std::printf("ready_ms=%lld\n", static_cast<long long>(readyMs));
    std::printf("idle_cpu_percent=%.3f\n", idleCpuPercent);
    std::printf("idle_rss_mib=%.1f\n", rss);
    return 0;
}
