// phone-sim: plays the phone on the LAN link, printing what it does.
//
//   phone-sim [--host 127.0.0.1] [--discovery-port 45454] [--port N] [--use-reply-ip]
//             [--info] [--text TEXT] [--receive-dir DIR] [--files N] [--wait SECONDS]
//             [--policy auto|never|wrong|close:N]
//
// Without --port it first probes UDP discovery on host and takes the port from the reply. It connects to
// the host it probed (or, with --use-reply-ip, to the address the desktop announced).
//
// Exit codes: 0 done; 2 no discovery reply; 3 could not connect; 4 no server information;
// 5 disconnected by the desktop before the end; 1 bad arguments.
#include "support/fake_phone.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QThread>

#include <cstdio>

using tn::test::FakePhone;

namespace {

// Plays the phone side of the LAN link against a running desktop and prints one flushed line per
// event, so a test can read the output as it arrives. Without --port it first finds the WebSocket
// port by UDP discovery, then connects, optionally asks for server information and sends a text.
// It then pumps events until the wait runs out, the link drops or the wanted number of files has
// completed. The envelope callback and the completion counter both read the phone's files map,
// which fills as transfers arrive. Each way of ending maps to one of the exit codes listed above.
void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Runs the event loop in 10 ms slices, checking stop before each, until the deadline passes; the 1
// ms sleep keeps the loop from spinning. With ms at 0 the deadline has already expired, so no
// events are processed at all.
void runFor(int ms, const std::function<bool()>& stop)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !stop()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("phone-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays the phone on the LAN link."));
    parser.addHelpOption();
    const QCommandLineOption host({QStringLiteral("host")}, QStringLiteral("Desktop host."), QStringLiteral("host"),
                                  QStringLiteral("127.0.0.1"));
    const QCommandLineOption discoveryPort({QStringLiteral("discovery-port")}, QStringLiteral("UDP discovery port."),
                                           QStringLiteral("port"), QStringLiteral("45454"));
    const QCommandLineOption port({QStringLiteral("port")}, QStringLiteral("WebSocket port (skips discovery)."),
                                  QStringLiteral("port"));
    const QCommandLineOption useReplyIp({QStringLiteral("use-reply-ip")},
                                        QStringLiteral("Connect to the address the discovery reply announces."));
    const QCommandLineOption info({QStringLiteral("info")}, QStringLiteral("Ask for the server information."));
    const QCommandLineOption text({QStringLiteral("text")}, QStringLiteral("Send a text."), QStringLiteral("text"));
    const QCommandLineOption receiveDir({QStringLiteral("receive-dir")}, QStringLiteral("Save received files here."),
                                        QStringLiteral("dir"));
    const QCommandLineOption files({QStringLiteral("files")}, QStringLiteral("Stop after this many files."),
                                   QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption wait({QStringLiteral("wait")}, QStringLiteral("Stay connected this many seconds."),
                                  QStringLiteral("seconds"), QStringLiteral("1"));
    const QCommandLineOption policy({QStringLiteral("policy")}, QStringLiteral("File acknowledgements: auto, never, wrong, close:N."),
                                    QStringLiteral("policy"), QStringLiteral("auto"));
    parser.addOptions({host, discoveryPort, port, useReplyIp, info, text, receiveDir, files, wait, policy});
    parser.process(app);

    FakePhone phone;
    const QString policyText = parser.value(policy);
    // Any policy other than never, wrong, close:N or auto ends the program with exit code 1 before
    // any network traffic.
    if (policyText == QLatin1String("never")) {
        phone.policy = FakePhone::FilePolicy::NeverAck;
    } else if (policyText == QLatin1String("wrong")) {
        phone.policy = FakePhone::FilePolicy::AckWrongId;
    } else if (policyText.startsWith(QLatin1String("close:"))) {
        phone.policy = FakePhone::FilePolicy::CloseAfterFrames;
        // mid(6) drops the "close:" prefix, so "close:3" gives 3; a count that is not a number
        // gives 0.
        phone.closeAfterFrames = policyText.mid(6).toInt();
    } else if (policyText != QLatin1String("auto")) {
        say(QStringLiteral("unknown policy: ") + policyText);
        return 1;
    }
    if (parser.isSet(receiveDir)) {
        phone.saveFolder = QDir(parser.value(receiveDir)).absolutePath();
    }

    QString connectHost = parser.value(host);
    quint16 wsPort = 0;
    // An explicit port skips discovery, and the connection goes to --host unchanged.
    if (parser.isSet(port)) {
        wsPort = static_cast<quint16>(parser.value(port).toUInt());
    } else {
        // Probes the discovery port on --host and waits up to 2000 ms for a reply.
        const auto reply = FakePhone::discover(static_cast<quint16>(parser.value(discoveryPort).toUInt()), 2000,
                                               "TARNOVELLE_DISCOVER_V1", parser.value(host));
        if (!reply) {
            say(QStringLiteral("discovery: no reply"));
            return 2;
        }
        say(QStringLiteral("discovery: ") + QString::fromUtf8(QJsonDocument(*reply).toJson(QJsonDocument::Compact)));
        // The reply carries the port as a string, so it is read with toString before the
        // conversion.
        wsPort = static_cast<quint16>(reply->value(QStringLiteral("port")).toString().toUInt());
        if (parser.isSet(useReplyIp)) {
            connectHost = reply->value(QStringLiteral("ip")).toString();
        }
    }

    if (!phone.connectTo(wsPort, connectHost)) {
        // A completed handshake followed by a failed connect means the desktop closed the link
        // right away; this is reported as a disconnect (5) rather than a connect failure (3).
        if (phone.handshakeCompleted()) {
            say(QStringLiteral("connected: ws://%1:%2/ws").arg(connectHost).arg(wsPort));
            say(QStringLiteral("disconnected: code=%1").arg(phone.closeCode()));
            return 5;
        }
        say(QStringLiteral("connect failed: ws://%1:%2/ws").arg(connectHost).arg(wsPort));
        return 3;
    }
    say(QStringLiteral("connected: ws://%1:%2/ws").arg(connectHost).arg(wsPort));

    // Installed after the connect, so only envelopes that arrive from here on are printed.
    // Completed files are looked up by transfer id to print their name, size and, when saved,
    // their path.
    phone.onEnvelope = [&phone](const PbEnvelope& envelope) {
        if (envelope.has_text()) {
            say(QStringLiteral("received text: ") + QString::fromStdString(envelope.text().utf8_text()));
        } else if (envelope.has_file() && envelope.file().phase() == COMPLETE) {
            const auto& file = phone.files[QString::fromStdString(envelope.file().transfer_id())];
            say(QStringLiteral("file: %1 %2 bytes%3")
                    .arg(file.filename)
                    .arg(file.receivedBytes)
                    .arg(file.savedPath.isEmpty() ? QString() : QStringLiteral(" -> ") + file.savedPath));
        } else if (envelope.has_file() && envelope.file().phase() == CANCEL) {
            say(QStringLiteral("file cancelled"));
        }
    };

    if (parser.isSet(info)) {
        const auto answer = phone.requestServerInfo();
        if (!answer) {
            say(QStringLiteral("server-info: no answer"));
            // A missing answer while the link is still up gives 4; a missing answer because the
            // desktop dropped the link gives 5.
            return phone.isConnected() ? 4 : 5;
        }
        say(QStringLiteral("server-info: device_name=%1 user_id=%2")
                .arg(QString::fromStdString(answer->get_server_response().device_name()),
                     QString::fromStdString(answer->get_server_response().user_id())));
    }
    if (parser.isSet(text)) {
        phone.sendText(parser.value(text));
        say(QStringLiteral("sent text: %1 chars").arg(parser.value(text).size()));
    }

    // A count of 0 turns off the file-count stop, so only the wait or a disconnect ends the loop.
    const int wantedFiles = parser.value(files).toInt();
    auto completeFiles = [&phone] {
        int n = 0;
        for (const auto& [id, file] : phone.files) {
            n += file.complete ? 1 : 0;
        }
        return n;
    };
    // The wait may be fractional: --wait 2.5 becomes 2500 ms.
    runFor(static_cast<int>(parser.value(wait).toDouble() * 1000), [&] {
        return !phone.isConnected() || (wantedFiles > 0 && completeFiles() >= wantedFiles);
    });
    // A disconnect during the wait gives exit code 5, even if the wanted files had already
    // completed.
    if (!phone.isConnected()) {
        say(QStringLiteral("disconnected: code=%1").arg(phone.closeCode()));
        return 5;
    }
    phone.close();
    // Gives the close handshake up to 500 ms. "done" is printed and 0 is returned whether or not
    // the link has closed by then.
    runFor(500, [&] { return !phone.isConnected(); });
    say(QStringLiteral("done"));
    return 0;
}
