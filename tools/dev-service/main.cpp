// dev-service: the fake vendor service on a loopback port, for running the application on one machine.
//
//   dev-service [--port N] [--wrap] [--region R] [--token T]...
//                                                    serve; prints "dev-service listening on http://127.0.0.1:N";
//                                                    each --token is accepted as a signed-in user's token
//   dev-service confirm [--port N] [TICKET]          confirm a pending ticket of a running dev-service
//   dev-service scan [--port N] [TICKET]             mark it scanned (shows the phone user on the sign-in page)
//   dev-service phone online|offline|logout [--port N]   the phone's presence on the cloud gateway
//   dev-service kick [replaced|mobile] [--port N]    a kick notice to the connected desktop
//   dev-service offer VERSION [WORD…] [PATH.deb] [--port N]
//                                                    the update check offers VERSION (see below)
//   dev-service withdraw [--port N]                  the update check answers "no update" again
//
// While serving, these commands are read from standard input too: "scan [TICKET]", "confirm [TICKET]",
// "phone online|offline|logout", "kick [replaced|mobile]", "offer …", "withdraw", "gateway", "tickets",
// "requests", "quit". Without a ticket the latest open one is meant.
//
// "offer" puts a package into the object storage and answers the update check with it: PATH.deb when
// given, else 2 MiB of filler bytes (enough to see the progress, not a package dpkg would install).
// Its words:
//   force           a forced update
//   badmd5          a wrong checksum is announced; nomd5: the answer has no checksum at all
//   nosize          the answer names no package size
//   slow            the package is sent at 512 KiB/s
//   trickle[=S]     the package is sent one byte every S seconds (30 by default): a server that never
//                   falls silent for long, yet would take weeks to send the package
//   oversize[=MiB]  the package is announced as usual but the storage serves MiB of filler in its place
//                   (3000 by default), made while it is sent
//   size=MiB        a package of MiB of filler, made while it is sent, announced with its size and checksum
//   nolength        the storage's answer names no Content-Length (the body ends when the connection closes)
//   redirectloop    the package's address answers with a redirect to itself, for ever
//   changelog=KB    a changelog of KB kilobytes of "*a" instead of the usual two lines
#include "support/fake_gateway_hub.h"
#include "support/fake_object_storage.h"
#include "support/fake_service.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

using tn::test::FakeGatewayHub;
using tn::test::FakeObjectStorage;
using tn::test::FakeReply;
using tn::test::FakeService;
using tn::test::RecordedRequest;

namespace {

constexpr quint16 kDefaultPort = 8787;
constexpr const char* kOfferWords =
    "[force] [badmd5] [nomd5] [nosize] [slow] [trickle[=S]] [size=MiB] [oversize[=MiB]] [nolength] [redirectloop] "
    "[changelog=KB] [PATH.deb]";

void out(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

QString statusName(int status)
{
    switch (status) {
    case FakeService::Pending: return QStringLiteral("pending");
    case FakeService::Scanned: return QStringLiteral("scanned");
    case FakeService::Confirmed: return QStringLiteral("confirmed");
    case FakeService::NotFound: return QStringLiteral("notFound");
    default: return QStringLiteral("unspecified");
    }
}

// What the desktop sent on the gateway, one line (clipboard text by its length only).
QString describe(const FakeGatewayHub::Received& r)
{
    if (r.text) {
        return QStringLiteral("text message (%1 bytes)").arg(r.bytes.size());
    }
    if (!r.message) {
        return QStringLiteral("undecodable message (%1 bytes)").arg(r.bytes.size());
    }
    ws_hub::WsHubMessage m = *r.message;
    if (m.has_clipboard_data() && m.clipboard_data().has_text()) {
        const qsizetype length = QString::fromStdString(m.clipboard_data().text()).size();
        m.mutable_clipboard_data()->set_text("<" + std::to_string(length) + " characters>");
    }
    return QString::fromStdString(m.ShortDebugString());
}

// The gateway commands: the phone's presence and kick notices.
std::optional<QString> runGatewayCommand(FakeService& service, const QString& verb, const QString& arg)
{
    FakeGatewayHub& hub = service.gateway();
    if (verb == QLatin1String("phone")) {
        if (arg == QLatin1String("online") || arg == QLatin1String("offline")) {
            hub.setPhoneOnline(arg == QLatin1String("online"));
            return QStringLiteral("phone ") + arg;
        }
        if (arg == QLatin1String("logout")) {
            hub.setPhoneOnline(false);
            const bool sent = hub.sendPresence(ws_hub::PresenceNotify::ACTION_LOGOUT, ws_hub::PresenceNotify::SOURCE_MOBILE);
            return sent ? QStringLiteral("phone logged out") : QStringLiteral("no gateway connection");
        }
        return QStringLiteral("usage: phone online|offline|logout");
    }
    if (verb == QLatin1String("kick")) {
        const int reason = arg == QLatin1String("mobile") ? ws_hub::KickNotify::REASON_KICKED_BY_MOBILE
                                                         : ws_hub::KickNotify::REASON_REPLACED;
        return hub.sendKick(reason) ? QStringLiteral("kicked") : QStringLiteral("no gateway connection");
    }
    if (verb == QLatin1String("gateway")) {
        return QStringLiteral("gateway: %1 open, phone %2")
            .arg(hub.openConnections())
            .arg(hub.phoneOnline() ? QStringLiteral("online") : QStringLiteral("offline"));
    }
    return std::nullopt;
}

// "offer VERSION [words…]": the update check offers a package from the storage (see the top of this file).
QString offerUpdate(FakeService& service, const QStringList& words)
{
    if (words.isEmpty() || words[0].isEmpty()) {
        return QStringLiteral("usage: offer VERSION ") + QString::fromLatin1(kOfferWords);
    }
    const QString version = words[0];
    QByteArray package;
    QString name = QStringLiteral("Orvik_Pallinor_%1.deb").arg(version);
    qint64 oversizeMiB = 0;
    qint64 generatedMiB = 0;
    int changelogKB = 0;
    int trickleSeconds = 0;
    for (const QString& word : words.mid(1)) {
        if (word.endsWith(QLatin1String(".deb"))) {
            QFile file(word);
            if (!file.open(QIODevice::ReadOnly)) {
                return QStringLiteral("cannot read ") + word;
            }
            package = file.readAll();
            name = QFileInfo(word).fileName();
        } else if (word == QLatin1String("oversize")) {
            oversizeMiB = 3000;
        } else if (word.startsWith(QLatin1String("oversize="))) {
            oversizeMiB = word.mid(9).toLongLong();
        } else if (word.startsWith(QLatin1String("size="))) {
            generatedMiB = word.mid(5).toLongLong();
        } else if (word.startsWith(QLatin1String("changelog="))) {
            changelogKB = word.mid(10).toInt();
        } else if (word == QLatin1String("trickle")) {
            trickleSeconds = 30;
        } else if (word.startsWith(QLatin1String("trickle="))) {
            trickleSeconds = std::max(1, word.mid(8).toInt());
        }
    }
    if (package.isEmpty()) {
        package = FakeObjectStorage::filler(2 * 1024 * 1024);
    }
    const QString key = QStringLiteral("releases/") + name;
    service.storage().delivery = {};
    service.storage().redirects.clear();
    qint64 size = package.size();
    QString md5 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    if (generatedMiB > 0) {
        // A large package that is made while it is sent, announced with its true size and checksum.
        size = generatedMiB * 1024 * 1024;
        md5 = QString::fromLatin1(FakeObjectStorage::fillerMd5Hex(size));
        service.storage().putGenerated(key, size);
    } else if (oversizeMiB > 0) {
        // Announced as the package, served as a body far larger than it.
        service.storage().putGenerated(key, oversizeMiB * 1024 * 1024);
    } else {
        service.storage().putObject(key, package);
    }
    if (words.contains(QLatin1String("slow"))) {
        service.storage().delivery = {true, 64 * 1024, 125};
    }
    if (trickleSeconds > 0) {
        service.storage().delivery = {true, 1, trickleSeconds * 1000};
    }
    if (words.contains(QLatin1String("nolength"))) {
        service.storage().delivery.contentLength = false;
    }
    if (words.contains(QLatin1String("redirectloop"))) {
        service.storage().redirects.insert(key, service.storage().objectUrl(key));
    }
    if (words.contains(QLatin1String("badmd5"))) {
        md5 = QString(32, QLatin1Char('0'));
    }
    QJsonObject offer{
        {QStringLiteral("has_update"), true},
        {QStringLiteral("version"), version},
        {QStringLiteral("download_url"), service.storage().objectUrl(key)},
        {QStringLiteral("package_size"), QString::number(size)},
        {QStringLiteral("package_md5"), md5},
        {QStringLiteral("force_update"), words.contains(QLatin1String("force"))},
        {QStringLiteral("changelog"), changelogKB > 0 ? QStringLiteral("*a").repeated(changelogKB * 500)
                                                      : QStringLiteral("修复 **崩溃** 问题\n优化局域网连接速度")},
    };
    if (words.contains(QLatin1String("nomd5"))) {
        offer.remove(QStringLiteral("package_md5"));
    }
    if (words.contains(QLatin1String("nosize"))) {
        offer.remove(QStringLiteral("package_size"));
    }
    service.updateOffer = offer;
    return QStringLiteral("offering %1 (%2 bytes, md5 %3)").arg(version).arg(size).arg(md5);
}

// Runs one console or remote command against the service; returns the answer line.
QString runCommand(FakeService& service, const QString& verb, const QString& ticket)
{
    if (auto answer = runGatewayCommand(service, verb, ticket)) {
        return *answer;
    }
    if (verb == QLatin1String("offer")) {
        return offerUpdate(service, ticket.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    if (verb == QLatin1String("withdraw")) {
        service.updateOffer.reset();
        return QStringLiteral("no update offered");
    }
    if (verb == QLatin1String("scan")) {
        return service.scanTicket(ticket) ? QStringLiteral("scanned") : QStringLiteral("no open ticket");
    }
    if (verb == QLatin1String("confirm")) {
        return service.confirmTicket(ticket) ? QStringLiteral("confirmed") : QStringLiteral("no open ticket");
    }
    if (verb == QLatin1String("tickets")) {
        QStringList lines;
        for (const auto& t : service.tickets()) {
            lines << t.id + QLatin1Char(' ') + statusName(t.status);
        }
        return lines.isEmpty() ? QStringLiteral("no tickets") : lines.join(QLatin1Char('\n'));
    }
    if (verb == QLatin1String("requests")) {
        QStringList lines;
        for (const auto& r : service.requests()) {
            lines << QString::fromLatin1(r.requestLine);
        }
        return lines.join(QLatin1Char('\n'));
    }
    return QStringLiteral("unknown command: ") + verb;
}

int serve(quint16 port, bool wrap, const QString& region, const QStringList& tokens)
{
    FakeService service;
    service.wrapAnswers = wrap;
    service.statusRegion = region;
    for (const QString& token : tokens) {
        service.validTokens.insert(token);
    }
    // Remote control for "dev-service confirm|scan" (loopback only, like the service itself).
    for (const char* verb : {"scan", "confirm", "phone", "kick", "offer", "withdraw"}) {
        const QString v = QString::fromLatin1(verb);
        service.route("POST", QStringLiteral("/dev/") + v, [&service, v](const RecordedRequest& r, const QStringList&) {
            const QString ticket = r.json().value(QLatin1String("ticket_id")).toString();
            const QString result = runCommand(service, v, ticket);
            const bool done = result == QLatin1String("scanned") || result == QLatin1String("confirmed")
                || result.startsWith(QLatin1String("phone ")) || result == QLatin1String("kicked")
                || result.startsWith(QLatin1String("offering ")) || result == QLatin1String("no update offered");
            return FakeReply::json({{QStringLiteral("result"), result}}, done ? 200 : 404);
        });
    }
    service.onRequest = [](const RecordedRequest& r) {
        out(QStringLiteral("<- ") + QString::fromLatin1(r.requestLine));
        if (r.path() == QLatin1String("/api/v1/user/desktop_attributes")) {
            out(QStringLiteral("   desktop address: ") + r.json().value(QLatin1String("attributes")).toString());
        }
    };
    service.gateway().onReceived = [](const FakeGatewayHub::Received& r) { out(QStringLiteral("<- gateway ") + describe(r)); };
    service.gateway().onEvent = [](const QString& event) { out(QStringLiteral("-- gateway ") + event); };
    if (!service.listen(port)) {
        out(QStringLiteral("dev-service: cannot listen on 127.0.0.1:%1").arg(port));
        return 1;
    }
    out(QStringLiteral("dev-service listening on ") + service.baseUrl());
    // The part URLs of multipart uploads point here.
    out(QStringLiteral("dev-service object storage on ") + service.storage().baseUrl());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // end of input: keep serving
            return;
        }
        for (const QString& line : QString::fromUtf8(buffer, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.isEmpty()) {
                continue;
            }
            if (words[0] == QLatin1String("quit")) {
                QCoreApplication::quit();
                return;
            }
            out(runCommand(service, words[0], QStringList(words.mid(1)).join(QLatin1Char(' '))));
        }
    });
    return QCoreApplication::exec();
}

int remote(const QString& verb, quint16 port, const QString& ticket)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/dev/%2").arg(port).arg(verb)));
    request.setRawHeader("Content-Type", "application/json");
    request.setTransferTimeout(5000);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("ticket_id"), ticket}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        out(QStringLiteral("dev-service: no dev-service on port %1 (%2)").arg(port).arg(reply->errorString()));
        return 1;
    }
    out(QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("result")).toString());
    return status == 200 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dev-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The fake vendor service on 127.0.0.1."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (serve: 0 picks a free one)."),
                                  QStringLiteral("N"), QString::number(kDefaultPort));
    QCommandLineOption wrapOption(QStringLiteral("wrap"), QStringLiteral("Answer as {\"data\": …}."));
    QCommandLineOption regionOption(QStringLiteral("region"), QStringLiteral("Region header of status answers."),
                                    QStringLiteral("R"));
    QCommandLineOption tokenOption(QStringLiteral("token"),
                                   QStringLiteral("Accept this bearer token as signed in (an application started with it stored)."),
                                   QStringLiteral("T"));
    parser.addOptions({portOption, wrapOption, regionOption, tokenOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("serve (default), confirm, scan, phone, kick, offer or withdraw"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("ticket id (default: the latest open one); "
                                                                            "online|offline|logout; replaced|mobile; "
                                                                            "VERSION ") + QString::fromLatin1(kOfferWords));
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        out(QStringLiteral("dev-service: bad port"));
        return 2;
    }
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0, QStringLiteral("serve"));
    if (command == QLatin1String("serve")) {
        return serve(static_cast<quint16>(port), parser.isSet(wrapOption), parser.value(regionOption),
                     parser.values(tokenOption));
    }
    if (command == QLatin1String("confirm") || command == QLatin1String("scan") || command == QLatin1String("phone")
        || command == QLatin1String("kick") || command == QLatin1String("offer") || command == QLatin1String("withdraw")) {
        QStringList words = args.mid(1);
        for (QString& word : words) {
            if (word.endsWith(QLatin1String(".deb"))) {
                word = QFileInfo(word).absoluteFilePath(); // the service reads it from its own folder
            }
        }
        return remote(command, static_cast<quint16>(port), words.join(QLatin1Char(' ')));
    }
    out(QStringLiteral("dev-service: unknown command ") + command);
    return 2;
}
