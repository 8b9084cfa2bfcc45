// bench-startup-idle [--idle-seconds 30] [--x11 [--hidden]] [--smoke]
//
// Starts the application offscreen with a signed-in account in a home of its own, measures the time
// from the process start until its LAN server has accepted a WebSocket connection, then the CPU time
// it uses and its resident memory over the idle period. The figures come last, one name=value line each.
// With --x11 the application runs on the X display of DISPLAY instead (e.g. under xvfb-run), where the
// screenshot trigger reads the real pointer 30 times a second; its main window stays shown on the home
// page unless --hidden, which closes it as the user does before the idle period. --smoke idles 2 s.
// The application answers discovery on a free port of its own, so the benchmark runs beside a user's copy.
#include "common/proc_stats.h"
#include "support/e2e_processes.h"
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

using bench::cpuSeconds;

namespace {

double rssMiB(qint64 pid)
{
    return static_cast<double>(bench::statusKb(pid, "VmRSS:")) / 1024.0;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr), &std::free);
    if (!reply) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

// Asks the viewable main window of process pid to close, as a window manager does when the user clicks
// its close button (WM_PROTOCOLS / WM_DELETE_WINDOW); true when one was found.
bool closeMainWindow(qint64 pid)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    bool sent = false;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = xcb_query_tree_children(tree.get())[i];
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
        const QByteArray windowPid = property(c, window, pidAtom, XCB_ATOM_CARDINAL);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || windowPid.size() != 4
            || *reinterpret_cast<const quint32*>(windowPid.constData()) != static_cast<quint32>(pid)
            || !property(c, window, nameAtom, utf8).startsWith("主窗口")) {
            continue;
        }
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        sent = true;
    }
    xcb_flush(c);
    xcb_disconnect(c);
    return sent;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int idleSeconds = args.contains(QStringLiteral("--smoke")) ? 2 : 30;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--idle-seconds")) {
            idleSeconds = args[i + 1].toInt();
        }
    }
    const bool onX11 = args.contains(QStringLiteral("--x11"));
    const bool hidden = args.contains(QStringLiteral("--hidden"));
    if (hidden && !onX11) {
        std::fprintf(stderr, "--hidden needs --x11\n");
        return 2;
    }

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
    env.insert(QStringLiteral("TARNOVELLE_DISCOVERY_PORT"), QString::number(tn::test::freeUdpPort()));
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

    if (hidden) {
        bool closed = false;
        for (QDeadlineTimer shown(10000); !closed && !shown.hasExpired(); QThread::msleep(50)) {
            closed = closeMainWindow(process.processId());
        }
        if (!closed) {
            std::fprintf(stderr, "the main window was not found on the display\n");
            return 1;
        }
    }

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
    std::printf("platform=%s\nmain_window=%s\nidle_seconds=%d\n", onX11 ? "xcb" : "offscreen",
                hidden ? "hidden" : "shown", idleSeconds);
    std::printf("lan_port=%d\npeak_idle_rss_mib=%.1f\n", port, peakRss);
    std::printf("ready_ms=%lld\n", static_cast<long long>(readyMs));
    std::printf("idle_cpu_percent=%.3f\n", idleCpuPercent);
    std::printf("idle_rss_mib=%.1f\n", rss);
    return 0;
}
