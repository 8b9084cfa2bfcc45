// bench-abuse [--probes name,name,...] [--list] [--smoke]
//
// Runs hostile probes against the real application on loopback, one fresh application per probe, and
// prints for each: the peak resident memory above idle, the peak number of open files, the log bytes
// written (file and standard output), whether a well-behaved phone got through during and after the
// probe, and the probe's own figures. The attackers speak from 127.0.0.2, another host of the LAN as far
// as the application can tell; the phone from 127.0.0.1. The document probes run the application's
// extractor through doc2md. Figures come last, one name=value line each. The exit code is 1 when a
// probe could not run. --smoke runs a few cheap probes (by default ping_flood_read, text_flood,
// discovery_flood and connect_cycles) for a tenth of their time and counts.
// The application answers discovery on a free port of its own, so the bench runs beside a user's copy.
#include "app_process.h"
#include "hostile_service.h"
#include "lan/lan_envelopes.h"
#include "support/fake_phone.h"
#include "support/raw_ws_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace bench;

namespace {

// Every flooding connection binds this source address, so the application sees a different host
// from the phone on 127.0.0.1.
const QHostAddress kAttacker(QStringLiteral("127.0.0.2"));

// Figures in the order they were taken; they are printed to stdout only after every probe has run.
std::vector<std::pair<std::string, std::string>> g_figures;
bool g_smoke = false;
int g_unrun = 0; // probes that could not run

// A duration or count of a probe: a tenth of it in the smoke run.
int scaled(int full)
{
    // Integer division: 20000 becomes 2000, and a count of 15 becomes 1.
    return g_smoke ? full / 10 : full;
}

void figure(const QString& probe, const char* name, const QString& value)
{
    // Keys take the form "probe.<probe>.<name>"; each figure is also echoed to stderr as soon as
    // it is taken.
    g_figures.emplace_back((QStringLiteral("probe.") + probe + QLatin1Char('.') + QLatin1String(name)).toStdString(),
                           value.toStdString());
    std::fprintf(stderr, "  %s.%s=%s\n", qPrintable(probe), name, qPrintable(value));
}
void figure(const QString& probe, const char* name, double value)
{
    // Doubles are written with one decimal.
    figure(probe, name, QString::number(value, 'f', 1));
}
void figure(const QString& probe, const char* name, qint64 value)
{
    figure(probe, name, QString::number(value));
}

QByteArray upgradeRequest(int port)
{
    // A fixed upgrade request for /ws; every connection sends the same key.
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n";
}

// One WebSocket connection of the attacker, from 127.0.0.2.
class Attacker {
public:
    // reads decides whether this connection ever drains what the server sends back.
    explicit Attacker(int port, bool reads)
        : port_(port)
        , reads_(reads)
    {
    }

    // Opens and upgrades; false when the server refused or did not answer.
    bool open()
    {
        // Each open() makes a fresh socket and drops any earlier one.
        socket_ = std::make_unique<QTcpSocket>();
        if (!reads_) {
            socket_->setReadBufferSize(4096); // never reads: the window closes, the server's queue grows
        }
        socket_->bind(kAttacker, 0);
        socket_->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        if (!socket_->waitForConnected(2000)) {
            return false;
        }
        socket_->write(upgradeRequest(port_));
        QByteArray answer;
        QElapsedTimer clock;
        clock.start();
        // Reads for up to 2 s until the end of the response head; a socket that closes ends the
        // wait early.
        while (clock.elapsed() < 2000 && !answer.contains("\r\n\r\n")) {
            if (!socket_->waitForReadyRead(50) && socket_->state() != QAbstractSocket::ConnectedState) {
                return false;
            }
            answer += socket_->readAll();
        }
        // Only a 101 status counts as upgraded, while opened counts every attempt that connected,
        // whether or not it upgraded.
        upgraded_ = answer.startsWith("HTTP/1.1 101");
        ++opened;
        return upgraded_;
    }

    bool isOpen() const { return socket_ && upgraded_ && socket_->state() == QAbstractSocket::ConnectedState; }

    // Writes as much of frame (repeated) as the socket takes without queueing more than 1 MiB; reads
    // and drops what came back when this attacker reads.
    void flood(const QByteArray& frame)
    {
        if (!isOpen()) {
            return;
        }
        if (reads_) {
            socket_->readAll();
        }
        if (batch_.isEmpty() || batchUnit_ != frame) {
            batchUnit_ = frame;
            // The batch repeats the frame to about 64 KiB and holds at least one copy: a 100-byte
            // frame gives 655 copies, 65,500 bytes, while a frame larger than 64 KiB goes alone.
            batch_ = frame.repeated(std::max<qsizetype>(1, 65536 / frame.size()));
        }
        // Whole batches are written until 1 MiB is queued, so one call can pass the limit by up to
        // a batch; sentFrames counts frames queued, not frames delivered.
        while (socket_->bytesToWrite() < (1 << 20)) {
            socket_->write(batch_);
            sentFrames += batch_.size() / frame.size();
        }
    }
    void send(const QByteArray& frame)
    {
        if (isOpen()) {
            socket_->write(frame);
        }
    }

    int opened = 0;
    qint64 sentFrames = 0;

private:
    int port_;
    bool reads_;
    bool upgraded_ = false;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray batchUnit_;
    QByteArray batch_;
};

// A well-behaved phone from 127.0.0.1: it connects, is answered, is seen by the main thread, and stays
// connected for a while.
struct PhoneCheck {
    // True only when the phone was answered, was seen in the log and was still connected at the
    // end.
    bool ok = false;
    // Milliseconds from the phone's first try until the log showed it; -1 when it never did.
    qint64 mainThreadMs = -1;
};

PhoneCheck checkPhone(AppProcess& app, Watch& watch, const std::function<void()>& tick)
{
    PhoneCheck result;
    const QString seen = QStringLiteral("客户端已连接：127.0.0.1");
    app.poll();
    const int before = app.count(seen);
    tn::test::FakePhone phone;
    QElapsedTimer clock;
    clock.start();
    auto pump = [&] {
        tick();
        app.poll();
        watch.sample();
    };
    bool connected = false;
    // A busy server may take a moment: a phone tries again, as the real one does.
    while (!connected && clock.elapsed() < 5000) {
        // Each try waits up to 2 s, so only a few tries fit into the 5 s.
        connected = phone.connectTo(static_cast<quint16>(app.lanPort()), QStringLiteral("127.0.0.1"), QStringLiteral("/ws"), 2000);
        pump();
    }
    if (!connected) {
        return result;
    }
    // Waits up to 5 s for the count to pass the baseline, while pump keeps the load going, samples
    // the process and reads its output.
    runFor(5000, pump, [&] { return app.count(seen) > before; });
    if (app.count(seen) > before) {
        result.mainThreadMs = clock.elapsed();
    }
    const bool answered = phone.requestServerInfo(3000).has_value();
    runFor(1500, pump);
    result.ok = answered && result.mainThreadMs >= 0 && phone.isConnected();
    if (!result.ok) {
        std::fprintf(stderr, "  (phone: answered=%d seen_by_main_thread=%d still_connected=%d)\n", answered,
                     result.mainThreadMs >= 0, phone.isConnected());
        app.poll();
        // On failure, prints the last six output lines that match the filter text, to show how far
        // the phone got.
        for (const QString& line : app.output().split(QLatin1Char('\n')).filter(QStringLiteral("客户端")).mid(-6)) {
            std::fprintf(stderr, "  | %s\n", qPrintable(line));
        }
    }
    phone.close();
    return result;
}

// The frame of one binary envelope.
QByteArray envelopeFrame(const PbEnvelope& envelope)
{
    return tn::test::RawWsClient::frame(tn::test::RawWsClient::Binary, tn::lan::encode(envelope));
}

// ---- probes ----

struct Probe {
    QString name;
    QString description;
    std::function<void(const QString&)> run;
};

// The common frame of the LAN and service probes: a fresh application, the watch, the attack for its
// duration with a phone check half-way, a phone check after the attack, the common figures.
struct Session {
    HostileService service;
    std::unique_ptr<AppProcess> app;
    Watch watch;
    qint64 logStart = 0;
    qint64 stdoutStart = 0;

    // configure runs before the application starts, so its very first requests already meet the
    // chosen behaviour.
    bool start(const QString& probe, const std::function<void(HostileService&)>& configure = {})
    {
        if (configure) {
            configure(service);
        }
        app = std::make_unique<AppProcess>(service.url());
        if (!app->start()) {
            // A failed start prints whatever output was read and counts the probe as one that
            // could not run.
            std::fprintf(stderr, "%s: the application did not start\n%s\n", qPrintable(probe), qPrintable(app->output()));
            ++g_unrun;
            return false;
        }
        watch.begin(app->pid());
        // Sizes at the start of the probe, so the figures count only the bytes written during it.
        logStart = app->logFileBytes();
        stdoutStart = app->stdoutBytes();
        return true;
    }

    // Runs attack() repeatedly for ms, with a phone check at half time; returns that check.
    PhoneCheck attackFor(int ms, const std::function<void()>& attack)
    {
        PhoneCheck during;
        // One step of the load, then a sample and an output read. The limit 4LL << 20 is in kB,
        // which makes 4 GiB.
        auto tick = [&] {
            attack();
            watch.sample();
            app->poll();
            // A process past 4 GiB is stopped: the figure is already known.
            if (statusKb(app->pid(), "VmRSS:") > (4LL << 20)) {
                app->stop();
            }
        };
        runFor(ms / 2, tick);
        // The half-way check runs the same tick, so the load keeps going while the phone tries.
        during = checkPhone(*app, watch, tick);
        runFor(ms / 2, tick);
        return during;
    }

    void finish(const QString& probe, const PhoneCheck& during)
    {
        // The after-check ticks nothing, because the load is over.
        const PhoneCheck after = checkPhone(*app, watch, [] {});
        // Half a second more of samples catches peaks that come late.
        runFor(500, [&] { watch.sample(); });
        watch.sample();
        figure(probe, "peak_rss_above_idle_mib", watch.peakRssAboveIdleMiB());
        figure(probe, "peak_open_files", static_cast<qint64>(watch.peakOpenFiles()));
        figure(probe, "log_file_bytes", app->logFileBytes() - logStart);
        figure(probe, "stdout_bytes", app->stdoutBytes() - stdoutStart);
        figure(probe, "phone_during", static_cast<qint64>(during.ok));
        figure(probe, "phone_after", static_cast<qint64>(after.ok));
        // The larger of the two times; -1 only when neither check saw the phone.
        figure(probe, "phone_main_thread_ms", std::max(during.mainThreadMs, after.mainThreadMs));
        app->stop();
    }
};

// A persistent attacker (it comes back when dropped) that sends one frame as fast as it can, doing
// `also` on every tick.
void probeFlood(const QString& name, int ms, bool reads, const QByteArray& frame, const char* sentName,
                const std::function<void(Attacker&)>& also = {})
{
    Session s;
    if (!s.start(name)) {
        return;
    }
    Attacker attacker(s.app->lanPort(), reads);
    const PhoneCheck during = s.attackFor(ms, [&] {
        // A dropped connection is reopened, with at most 200 attempts in all.
        if (!attacker.isOpen() && attacker.opened < 200) {
            attacker.open();
        }
        if (also) {
            also(attacker);
        }
        attacker.flood(frame);
    });
    figure(name, "attacker_connections", static_cast<qint64>(attacker.opened));
    figure(name, sentName, attacker.sentFrames);
    s.finish(name, during);
}

void probePings(const QString& name, bool reads)
{
    QElapsedTimer pongClock;
    pongClock.start();
    const QByteArray pong = tn::test::RawWsClient::frame(tn::test::RawWsClient::Pong, {});
    probeFlood(name, scaled(20000), reads, tn::test::RawWsClient::frame(tn::test::RawWsClient::Ping, {}), "attacker_pings",
               [&](Attacker& attacker) {
                   // Every 2 s a pong goes out besides the stream of pings.
                   if (pongClock.elapsed() > 2000) {
                       attacker.send(pong); // unsolicited: keeps a naive idle watch content
                       pongClock.restart();
                   }
               });
}

void probeAckFlood(const QString& name)
{
    PbEnvelope ack;
    ack.set_version(1);
    ack.mutable_ack()->set_ref_packet_id(std::string(16300, 'A'));
    probeFlood(name, scaled(20000), true, envelopeFrame(ack), "attacker_acks");
}

void probeIdleConnections(const QString& name)
{
    Session s;
    if (!s.start(name)) {
        return;
    }
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Up to 50 new sockets per tick without waiting for the connects, so 1,100 are reached after
    // 22 ticks.
    const PhoneCheck during = s.attackFor(scaled(20000), [&] {
        // 1,100 connections that never finish the upgrade, opened in the first seconds and held.
        for (int i = 0; i < 50 && sockets.size() < 1100; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(kAttacker, 0);
            socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(s.app->lanPort()));
            sockets.push_back(std::move(socket));
        }
    });
    int stillOpen = 0;
    for (const auto& socket : sockets) {
        // Counted when the load ends, before the after-check.
        stillOpen += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    figure(name, "attacker_connections", static_cast<qint64>(sockets.size()));
    figure(name, "attacker_connections_open_at_end", static_cast<qint64>(stillOpen));
    // The CPU share across the watch samples taken so far.
    figure(name, "app_cpu_percent", s.watch.cpuPercent());
    s.finish(name, during);
}

void probeTextFlood(const QString& name)
{
    probeFlood(name, scaled(15000), true, envelopeFrame(tn::lan::makeTextEnvelope(QString(1024, QLatin1Char('t')))), "attacker_texts");
}

// Connect/close cycles of the phone: each close makes the application report its address.
void phoneCycles(AppProcess& app, int n, int gapMs, const std::function<void()>& tick)
{
    for (int i = 0; i < n; ++i) {
        // Each cycle uses a new phone, stays connected for 50 ms, then waits out the gap.
        tn::test::FakePhone phone;
        phone.connectTo(static_cast<quint16>(app.lanPort()));
        runFor(50, tick);
        phone.close();
        runFor(gapMs, tick);
    }
}

void probeRedirect(const QString& name)
{
    Session s;
    if (!s.start(name, [](HostileService& service) { service.report = HostileService::Report::RedirectElsewhere; })) {
        return;
    }
    const QString success = QStringLiteral("桌面属性上报成功");
    // Registering the text now seeds its tally with earlier output, so later reads include reports
    // made before this point.
    s.app->count(success);
    auto tick = [&] {
        s.watch.sample();
        s.app->poll();
    };
    // Three cycles 1 s apart, then 3 s for the reports and any redirected requests to arrive.
    phoneCycles(*s.app, 3, 1000, tick);
    runFor(3000, tick);
    figure(name, "reports_sent", static_cast<qint64>(s.service.count("/api/v1/user/desktop_attributes")));
    figure(name, "requests_to_other_origin", static_cast<qint64>(s.service.elsewhere().size()));
    figure(name, "token_sent_to_other_origin", static_cast<qint64>(s.service.elsewhereWithToken()));
    figure(name, "reports_logged_as_success", static_cast<qint64>(s.app->count(success)));
    // There was no check during the load: a check marked ok with 0 ms makes phone_during 1 and
    // keeps phone_main_thread_ms at least 0.
    s.finish(name, PhoneCheck{true, 0});
}

void probeDrip(const QString& name)
{
    Session s;
    if (!s.start(name, [](HostileService& service) { service.report = HostileService::Report::Drip; })) {
        return;
    }
    const QString ok = QStringLiteral("桌面属性上报成功");
    const QString failed = QStringLiteral("桌面属性上报失败");
    s.app->count(ok);
    s.app->count(failed);
    QElapsedTimer clock;
    clock.start();
    qint64 firstEndMs = -1;
    auto tick = [&] {
        s.watch.sample();
        s.app->poll();
        // The first moment either outcome appears in the log.
        if (firstEndMs < 0 && s.app->count(ok) + s.app->count(failed) > 0) {
            firstEndMs = clock.elapsed();
        }
    };
    // Seven more reports while the first one drips: eight in all, more than the connections per host.
    phoneCycles(*s.app, 7, 1000, tick);
    const PhoneCheck during = checkPhone(*s.app, s.watch, tick);
    // Runs until 75 s after the clock started, or not at all if that time has already passed.
    runFor(static_cast<int>(std::max<qint64>(0, 75000 - clock.elapsed())), tick);
    figure(name, "reports_sent", static_cast<qint64>(s.service.count("/api/v1/user/desktop_attributes")));
    figure(name, "reports_ended_within_75s", static_cast<qint64>(s.app->count(ok) + s.app->count(failed)));
    // "never" when no outcome was logged within the time.
    figure(name, "first_report_ended_after_s", firstEndMs < 0 ? QStringLiteral("never") : QString::number(firstEndMs / 1000.0, 'f', 1));
    s.finish(name, during);
}

void probeHugeBody(const QString& name)
{
    Session s;
    if (!s.start(name, [](HostileService& service) { service.report = HostileService::Report::HugeBody; })) {
        return;
    }
    auto tick = [&] {
        s.watch.sample();
        s.app->poll();
    };
    // One cycle, then 8 s for the report and its 100 MB answer.
    phoneCycles(*s.app, 1, 8000, tick);
    figure(name, "reports_sent", static_cast<qint64>(s.service.count("/api/v1/user/desktop_attributes")));
    s.finish(name, PhoneCheck{true, 0});
}

void probeConnectCycles(const QString& name)
{
    Session s;
    if (!s.start(name)) {
        return;
    }
    const int reportsBefore = s.service.count("/api/v1/user/desktop_attributes");
    QElapsedTimer clock;
    clock.start();
    int cycles = 0;
    const QByteArray request = upgradeRequest(s.app->lanPort());
    // A blocking loop in which the event loop does not run: each cycle waits up to 1 s for the
    // connect and 200 ms for an answer, and output is read only afterwards.
    while (cycles < scaled(1000)) {
        QTcpSocket socket;
        socket.bind(kAttacker, 0);
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(s.app->lanPort()));
        if (socket.waitForConnected(1000)) {
            socket.write(request);
            socket.waitForReadyRead(200);
        }
        // abort drops the connection at once instead of closing it in order.
        socket.abort();
        ++cycles;
    }
    const qint64 cycleMs = clock.elapsed();
    // Checks the phone straight after the cycles, with no load left running.
    const PhoneCheck during = checkPhone(*s.app, s.watch, [&] { s.watch.sample(); });
    runFor(scaled(10000), [&] {
        s.watch.sample();
        s.app->poll();
    });
    figure(name, "cycles", static_cast<qint64>(cycles));
    figure(name, "cycles_ms", cycleMs);
    // Only the reports caused by the cycles.
    figure(name, "address_reports", static_cast<qint64>(s.service.count("/api/v1/user/desktop_attributes") - reportsBefore));
    s.finish(name, during);
}

void probeGateway(const QString& name, HostileService::Gateway mode)
{
    Session s;
    if (!s.start(name, [mode](HostileService& service) {
            service.gateway = mode;
            // The profile also refuses, but only in the Unauthorized mode.
            service.profileUnauthorized = mode == HostileService::Gateway::Unauthorized;
        })) {
        return;
    }
    const QString forced = QStringLiteral("强制登出");
    s.app->count(forced);
    const int before = s.service.count("/api/qxgateway/ws");
    // No load of its own: the application just runs for 60 s (6 s in the smoke run) against the
    // chosen gateway.
    const PhoneCheck during = s.attackFor(scaled(60000), [] {});
    figure(name, "gateway_handshakes_in_60s", static_cast<qint64>(s.service.count("/api/qxgateway/ws") - before));
    figure(name, "profile_checks", static_cast<qint64>(s.service.count("/api/v1/user")));
    figure(name, "forced_sign_out", static_cast<qint64>(s.app->count(forced) > 0));
    s.finish(name, during);
}

void probeDiscovery(const QString& name)
{
    Session s;
    if (!s.start(name)) {
        return;
    }
    const quint16 port = s.app->discoveryPort();
    // Without the socket bound to the chosen port, the probe counts as one that could not run.
    if (!holdsUdpPort(s.app->pid(), port)) {
        std::fprintf(stderr, "%s: the application does not answer discovery on UDP port %d; the probe cannot run\n",
                     qPrintable(name), port);
        ++g_unrun;
        return;
    }
    QUdpSocket prober;
    prober.bind(kAttacker, 0);
    const QByteArray probe = "TARNOVELLE_DISCOVER_V1";
    qint64 sent = 0;
    qint64 failed = 0; // the bench's own sends the system refused
    qint64 replies = 0;
    QElapsedTimer clock;
    clock.start();
    const PhoneCheck during = s.attackFor(scaled(30000), [&] {
        // 300,000 probes in 30 s, paced evenly.
        const qint64 due = std::min<qint64>(scaled(300000), clock.elapsed() * 10);
        while (sent < due) {
            // A refused send still counts toward the pacing and is not retried; probes_sent
            // subtracts those sends.
            if (prober.writeDatagram(probe, QHostAddress::LocalHost, port) < 0) {
                ++failed;
            }
            ++sent;
        }
        char reply[2048];
        while (prober.hasPendingDatagrams()) {
            // A reply longer than 2048 bytes is cut short but still counted.
            if (prober.readDatagram(reply, sizeof reply) >= 0) {
                ++replies;
            }
        }
    });
    figure(name, "probes_sent", sent - failed);
    figure(name, "replies", replies);
    figure(name, "app_cpu_percent", s.watch.cpuPercent());
    s.finish(name, during);
}

// ---- documents: the application's extractor, run by doc2md ----

void probeDocument(const QString& name, const QString& kind, int textMiB)
{
    QTemporaryDir dir;
    const QString document = dir.path() + QStringLiteral("/hostile.docx");
    QProcess maker;
    // The script writes a document of the given kind holding the given MiB of text.
    maker.start(QStringLiteral("python3"), {QStringLiteral(HOSTILE_DOCX_SCRIPT), kind, document, QString::number(textMiB)});
    if (!maker.waitForFinished(120000) || maker.exitCode() != 0) {
        std::fprintf(stderr, "%s: could not write the document (python3 " HOSTILE_DOCX_SCRIPT ")\n", qPrintable(name));
        ++g_unrun;
        return;
    }
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    QProcess extractor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    extractor.setProcessEnvironment(env);
    extractor.setStandardOutputFile(dir.path() + QStringLiteral("/markdown.txt"));
    extractor.setStandardErrorFile(dir.path() + QStringLiteral("/stderr.txt"));
    QElapsedTimer clock;
    clock.start();
    extractor.start(QStringLiteral(DOC2MD_BIN), {document});
    extractor.waitForStarted(5000);
    const qint64 pid = extractor.processId();
    qint64 peakKb = 0;
    qint64 peakTemp = 0;
    qint64 written = 0;
    // Samples roughly every 5 ms until the extractor ends or 180 s pass.
    while (extractor.state() != QProcess::NotRunning && clock.elapsed() < 180000) {
        // doc2md and its extraction processes.
        qint64 writtenNow = 0;
        // Peaks are taken over the extractor and all its descendants. written keeps the largest
        // sum seen, because a child that has exited drops out of later sums.
        for (const qint64 process : processTree(pid)) {
            peakKb = std::max(peakKb, statusKb(process, "VmHWM:"));
            writtenNow += ioWrittenBytes(process);
        }
        peakTemp = std::max(peakTemp, folderBytes(tmp));
        written = std::max(written, writtenNow);
        extractor.waitForFinished(5);
    }
    const qint64 elapsed = clock.elapsed();
    if (extractor.state() != QProcess::NotRunning) {
        extractor.kill();
        extractor.waitForFinished(3000);
    }
    QFile errors(dir.path() + QStringLiteral("/stderr.txt"));
    errors.open(QIODevice::ReadOnly);
    // Any non-zero exit code counts as an error.
    const QString outcome = extractor.exitCode() == 0 ? QStringLiteral("text") : QStringLiteral("error");
    figure(name, "document_bytes", QFileInfo(document).size());
    figure(name, "peak_rss_mib", static_cast<double>(peakKb) / 1024.0);
    figure(name, "seconds", static_cast<double>(elapsed) / 1000.0);
    figure(name, "peak_temp_bytes", peakTemp);
    figure(name, "bytes_written", written);
    figure(name, "outcome", outcome);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const std::vector<Probe> probes = {
        {QStringLiteral("ping_flood_unread"), QStringLiteral("pings, never reading, a pong every 2 s"),
         [](const QString& n) { probePings(n, false); }},
        {QStringLiteral("ping_flood_read"), QStringLiteral("pings as fast as possible, reading"),
         [](const QString& n) { probePings(n, true); }},
        {QStringLiteral("ack_flood"), QStringLiteral("acks whose ref_packet_id is 16 KB"), probeAckFlood},
        {QStringLiteral("idle_connections"), QStringLiteral("1,100 connections that never upgrade"), probeIdleConnections},
        {QStringLiteral("text_flood"), QStringLiteral("1 KB texts as fast as possible for 15 s"), probeTextFlood},
        {QStringLiteral("redirect"), QStringLiteral("the address report answered by a 302 to another origin"), probeRedirect},
        {QStringLiteral("docx_bomb"), QStringLiteral("a small DOCX holding 500 MB of text"),
         [](const QString& n) { probeDocument(n, QStringLiteral("bomb"), 500); }},
        {QStringLiteral("docx_lying_sizes"), QStringLiteral("a DOCX whose part claims 1 KiB and holds 500 MB"),
         [](const QString& n) { probeDocument(n, QStringLiteral("lying"), 500); }},
        {QStringLiteral("discovery_flood"), QStringLiteral("300,000 discovery probes in 30 s"), probeDiscovery},
        {QStringLiteral("drip_answer"), QStringLiteral("answers that drip a byte every 2 s"), probeDrip},
        {QStringLiteral("huge_answer"), QStringLiteral("an answer body of 100 MB"), probeHugeBody},
        {QStringLiteral("connect_cycles"), QStringLiteral("1,000 LAN connect/close cycles"), probeConnectCycles},
        {QStringLiteral("gateway_accept_close"), QStringLiteral("a gateway that accepts and closes"),
         [](const QString& n) { probeGateway(n, HostileService::Gateway::AcceptThenClose); }},
        {QStringLiteral("token_revoked"), QStringLiteral("the gateway and the profile answer 401"),
         [](const QString& n) { probeGateway(n, HostileService::Gateway::Unauthorized); }},
    };

    QStringList chosen;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // --list prints the table and exits as soon as it is reached, before any probe runs.
        if (args[i] == QLatin1String("--list")) {
            for (const Probe& p : probes) {
                std::printf("%s: %s\n", qPrintable(p.name), qPrintable(p.description));
            }
            return 0;
        }
        if (args[i] == QLatin1String("--probes") && i + 1 < args.size()) {
            // --probes without a value is ignored, a later --probes replaces an earlier one, and
            // unknown names just select nothing.
            chosen = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (args[i] == QLatin1String("--smoke")) {
            g_smoke = true;
        }
    }
    // The smoke set applies only when no probes were named.
    if (g_smoke && chosen.isEmpty()) {
        chosen = QStringList{QStringLiteral("ping_flood_read"), QStringLiteral("text_flood"), QStringLiteral("discovery_flood"),
                             QStringLiteral("connect_cycles")};
    }
    for (const Probe& p : probes) {
        // Chosen probes run in table order, not in the order they were given.
        if (!chosen.isEmpty() && !chosen.contains(p.name)) {
            continue;
        }
        std::fprintf(stderr, "== %s: %s\n", qPrintable(p.name), qPrintable(p.description));
        p.run(p.name);
    }
    // Figures are printed only after every chosen probe has run.
    for (const auto& [name, value] : g_figures) {
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    // The count includes failed starts, a discovery socket not found, and documents the script
    // could not write.
    if (g_unrun > 0) {
        std::fprintf(stderr, "%d probe(s) could not run\n", g_unrun);
        return 1;
    }
    return 0;
}
