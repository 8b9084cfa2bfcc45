/*
 * An HTTP/1.1 server on localhost for tests. It accepts TCP connections, parses each request head
 * and its Content-Length body, records every request and answers it. The answer comes from a
 * queued reply for the exact path, else a queued reply for the matching route's pattern, else that
 * route's handler, else a 404 JSON error. busy_ marks sockets with an outstanding reply, so
 * requests pipelined on one connection are handled strictly in turn. deaf_ marks connections that
 * are only counted, never answered. Upgrade requests may be handed to the upgrade handler, which
 * takes the socket over. The sign-in routes keep a ticket lifecycle: create, scan, confirm,
 * exchange once for a bearer token, then authorised user calls.
 */
#include "support/fake_service.h"

#include "support/fake_gateway_hub.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tn::test {

namespace {

// Limit on buffered bytes that still lack the blank line ending the head; past it the connection
// gets 431 and is closed.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// Any status not listed still gets a well-formed status line, with the phrase Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
    }
}

// A leading slash gives an empty first segment, so "/api/v1/user" becomes ["", "api", "v1",
// "user"]; patterns split the same way, so segment counts compare directly.
QStringList splitPath(const QString& path)
{
    return path.split(QLatin1Char('/'));
}

} // namespace

// Drops the query string, so "/a/b?x=1" gives "/a/b"; the target bytes are read as Latin-1.
QString RecordedRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return QString::fromLatin1(q < 0 ? target : target.left(q));
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

// A body that is not a JSON object yields an empty object, so handlers reading its fields get
// default values.
QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeReply FakeReply::json(const QJsonObject& object, int status)
{
    FakeReply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

FakeReply FakeReply::text(const QByteArray& body, int status)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    return r;
}

FakeReply FakeReply::empty(int status)
{
    FakeReply r;
    r.status = status;
    return r;
}

FakeReply FakeReply::hanging()
{
    FakeReply r;
    r.hang = true;
    return r;
}

FakeReply& FakeReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

// dispatch treats 0 as "use answerDelayMs", so a reply cannot be forced to go at once that way
// while answerDelayMs is positive; a negative value skips both and writes immediately.
FakeReply& FakeReply::after(int ms)
{
    delayMs = ms;
    return *this;
}

FakeService::FakeService(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    // Each accepted socket starts out not busy; on disconnect it leaves both sets and is deleted
    // through the event loop.
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            busy_.insert(socket, false);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                busy_.remove(socket);
                deaf_.remove(socket);
                socket->deleteLater();
            });
        }
    });
    // match searches the newest route first, so routes installed later win when two patterns fit
    // the same request.
    installSignInRoutes();
    gateway_ = new FakeGatewayHub(*this);
    installMultipartRoutes();
}

FakeService::~FakeService()
{
    delete gateway_; // its web sockets before the TCP server and its sockets
}

bool FakeService::listen(quint16 port)
{
    // Binds to loopback only; with port 0 the system picks a free port, which port() then reports.
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 FakeService::port() const
{
    return server_->serverPort();
}

QString FakeService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Routes are never removed; a newer route with the same method and pattern shadows the older one.
void FakeService::route(const QByteArray& method, const QString& pattern, Handler handler)
{
    auto r = std::make_unique<Route>();
    r->method = method;
    r->pattern = pattern;
    r->segments = splitPath(pattern);
    r->handler = std::move(handler);
    routes_.push_back(std::move(r));
}

// Replies queue first-in first-out per method and key; the key is matched literally against either
// the concrete path or a route's pattern string, since dispatch tries both.
void FakeService::enqueue(const QByteArray& method, const QString& pathOrPattern, FakeReply reply)
{
    queued_[{method, pathOrPattern}].push_back(std::move(reply));
}

// An emptied queue leaves its entry behind, which answers none just like a missing one.
std::optional<FakeReply> FakeService::takeQueued(const QByteArray& method, const QString& pathOrPattern)
{
    auto it = queued_.find({method, pathOrPattern});
    if (it == queued_.end() || it->second.empty()) {
        return std::nullopt;
    }
    FakeReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
}

void FakeService::setUpgradeHandler(std::function<bool(QTcpSocket*, const RecordedRequest&)> handler)
{
    upgradeHandler_ = std::move(handler);
}

// Compares the path without its query string.
QList<RecordedRequest> FakeService::requestsTo(const QString& path) const
{
    QList<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path() == path) {
            out << r;
        }
    }
    return out;
}

// A pattern segment in braces captures the percent-decoded request segment:
// "/api/v1/auth/qr/ticket/{id}/status" against ".../ticket/T%201/status" captures "T 1". Counts
// must be equal, so one capture never spans several segments. captures is written only on a match.
FakeService::Route* FakeService::match(const RecordedRequest& request, QStringList& captures)
{
    const QStringList segments = splitPath(request.path());
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        Route& r = **it;
        if (r.method != request.method || r.segments.size() != segments.size()) {
            continue;
        }
        QStringList caught;
        bool ok = true;
        for (qsizetype i = 0; i < segments.size() && ok; ++i) {
            const QString& want = r.segments[i];
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}'))) {
                caught << QUrl::fromPercentEncoding(segments[i].toLatin1());
            } else {
                ok = want == segments[i];
            }
        }
        if (ok) {
            captures = caught;
            return &r;
        }
    }
    return nullptr;
}

// Only connections open at this moment become deaf; connections accepted later are answered
// normally.
void FakeService::stopAnsweringOpenConnections()
{
    for (auto it = busy_.cbegin(); it != busy_.cend(); ++it) {
        deaf_.insert(it.key());
    }
}

void FakeService::onReadyRead(QTcpSocket* socket)
{
    // A deaf socket's bytes are consumed, and each request-line ending counts as one lost request.
    if (deaf_.contains(socket)) {
        lostRequests_ += static_cast<int>(socket->readAll().count(" HTTP/1.1\r\n"));
        return;
    }
    // Loops so that several pipelined requests from one read are all served; it stops once the
    // socket is busy with a delayed or hanging reply, or has left busy_ (upgraded or
    // disconnected).
    while (busy_.contains(socket) && !busy_.value(socket)) {
        // peek rather than read leaves the bytes in the socket until a whole request is there, so
        // partial heads and bodies build up across readyRead calls.
        const QByteArray data = socket->peek(socket->bytesAvailable());
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (data.size() > kMaxHeaderBytes) {
                writeReply(socket, FakeReply::text("header too large", 431));
                socket->disconnectFromHost();
            }
            return;
        }
        const std::optional<RequestHead> head = parseRequestHead(data.left(headerEnd));
        if (!head) {
            writeReply(socket, FakeReply::text("bad request line", 400));
            socket->disconnectFromHost();
            return;
        }
        RecordedRequest request;
        request.requestLine = head->requestLine;
        request.method = head->method;
        request.target = head->target;
        request.headers = head->headers;
        // A missing Content-Length means no body; a non-numeric one also parses as 0.
        const qsizetype contentLength = request.header("Content-Length").value_or("0").toLongLong();
        if (request.header("Transfer-Encoding")) {
            writeReply(socket, FakeReply::text("chunked bodies are not supported", 501));
            socket->disconnectFromHost();
            return;
        }
        // readyRead is detached and the socket leaves busy_ before the handler runs, so this loop
        // stops and the handler owns later reads; if the handler declines, the wiring is restored
        // and the request is served as ordinary HTTP.
        if (request.header("Upgrade") && upgradeHandler_) {
            QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            busy_.remove(socket);
            if (upgradeHandler_(socket, request)) {
                requests_.append(request);
                if (onRequest) {
                    onRequest(request);
                }
                return;
            }
            busy_.insert(socket, false);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
        // Example: a head ending at index 100 with Content-Length 20 needs 100 + 4 (the blank
        // line) + 20 = 124 bytes.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (data.size() < total) {
            return; // the body is still on its way
        }
        // Removes just this request's bytes, leaving a following pipelined request for the next
        // pass.
        socket->read(total);
        request.body = data.mid(headerEnd + 4, contentLength);
        // Recorded and reported before dispatch, so tests see the request even when its reply
        // hangs or is delayed.
        requests_.append(request);
        if (onRequest) {
            onRequest(request);
        }
        dispatch(socket, request);
    }
}

void FakeService::dispatch(QTcpSocket* socket, const RecordedRequest& request)
{
    QStringList captures;
    Route* r = match(request, captures);
    FakeReply reply;
    if (auto queued = takeQueued(request.method, request.path())) {
        reply = *queued;
    } else if (auto byPattern = r ? takeQueued(request.method, r->pattern) : std::nullopt) {
        reply = *byPattern;
    } else if (r) {
        reply = r->handler(request, captures);
    } else {
        reply = FakeReply::json({{QStringLiteral("error"), QStringLiteral("no route")}}, 404);
    }
    if (reply.hang) {
        busy_[socket] = true; // the connection never answers again
        return;
    }
    if (reply.delayMs == 0) {
        reply.delayMs = answerDelayMs;
    }
    // While the timer runs the socket stays busy, which holds back further requests on it; the
    // timer is parented to the socket, so it is dropped if the socket goes first. Afterwards
    // parsing resumes on whatever arrived in the meantime, but only if the socket is still
    // tracked.
    if (reply.delayMs > 0) {
        busy_[socket] = true;
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] {
            writeReply(socket, reply);
            if (busy_.contains(socket)) {
                busy_[socket] = false;
                onReadyRead(socket);
            }
        });
        return;
    }
    writeReply(socket, reply);
}

void FakeService::writeReply(QTcpSocket* socket, const FakeReply& reply)
{
    // Scripted headers go out verbatim and in order; Content-Type defaults to JSON only when there
    // is a body and none was given; Content-Length is always computed from the body.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : reply.headers) {
        hasContentType = hasContentType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!hasContentType && !reply.body.isEmpty()) {
        out += "Content-Type: application/json\r\n";
    }
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += reply.body;
    socket->write(out);
}

// With wrapAnswers, {"ticket_id":"T1"} becomes {"data":{"ticket_id":"T1"}}; error replies built
// with FakeReply::json directly are never wrapped.
FakeReply FakeService::answer(const QJsonObject& object, int status) const
{
    if (wrapAnswers) {
        return FakeReply::json({{QStringLiteral("data"), object}}, status);
    }
    return FakeReply::json(object, status);
}

// "Bearer " is seven bytes, hence mid(7); the scheme match is case-sensitive and an empty token is
// rejected.
bool FakeService::hasValidBearer(const RecordedRequest& request) const
{
    const QByteArray auth = request.header("Authorization").value_or(QByteArray());
    if (!auth.startsWith("Bearer ")) {
        return false;
    }
    const QString token = QString::fromUtf8(auth.mid(7));
    return !token.isEmpty() && validTokens.contains(token);
}

FakeService::Ticket* FakeService::findTicket(const QString& id)
{
    for (auto& t : tickets_) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

// With an id, an exact lookup whatever the status; without one, the most recently created ticket
// that is still Pending or Scanned.
FakeService::Ticket* FakeService::openTicket(const QString& id)
{
    if (!id.isEmpty()) {
        return findTicket(id);
    }
    for (auto it = tickets_.rbegin(); it != tickets_.rend(); ++it) {
        if (it->status == Pending || it->status == Scanned) {
            return &*it;
        }
    }
    return nullptr;
}

QList<FakeService::Ticket> FakeService::tickets() const
{
    return tickets_;
}

std::optional<FakeService::Ticket> FakeService::ticket(const QString& id) const
{
    for (const auto& t : tickets_) {
        if (t.id == id) {
            return t;
        }
    }
    return std::nullopt;
}

std::optional<FakeService::Ticket> FakeService::latestTicket() const
{
    if (tickets_.isEmpty()) {
        return std::nullopt;
    }
    return tickets_.last();
}

// A Scanned ticket may be scanned again; each scan overwrites avatar and nickname.
bool FakeService::scanTicket(const QString& id, const QString& avatar, const QString& nickname)
{
    Ticket* t = openTicket(id);
    if (!t || (t->status != Pending && t->status != Scanned)) {
        return false;
    }
    t->status = Scanned;
    t->avatar = avatar;
    t->nickname = nickname;
    return true;
}

// A Pending ticket first goes through scanTicket, so confirming from either open state ends at
// Confirmed; other states return false.
bool FakeService::confirmTicket(const QString& id)
{
    Ticket* t = openTicket(id);
    if (!t || (t->status != Pending && t->status != Scanned)) {
        return false;
    }
    if (t->status == Pending) {
        scanTicket(t->id);
    }
    t->status = Confirmed;
    return true;
}

// Sets any status without checking the transition; an unknown id returns false.
bool FakeService::setTicketStatus(const QString& id, int status)
{
    Ticket* t = findTicket(id);
    if (!t) {
        return false;
    }
    t->status = status;
    return true;
}

void FakeService::installSignInRoutes()
{
    using Captures = const QStringList&;
    // Takes the next scripted id from nextTicketIds when there is one, otherwise T1, T2 and so on;
    // the counter advances only when the list is empty.
    route("POST", QStringLiteral("/api/v1/auth/qr/ticket"), [this](const RecordedRequest&, Captures) {
        Ticket t;
        t.id = nextTicketIds.isEmpty() ? QStringLiteral("T%1").arg(++ticketCounter_) : nextTicketIds.takeFirst();
        tickets_.append(t);
        return answer({{QStringLiteral("ticket_id"), t.id}});
    });
    // An unknown id still answers with the default status code, carrying status NotFound rather
    // than an HTTP 404.
    route("GET", QStringLiteral("/api/v1/auth/qr/ticket/{id}/status"), [this](const RecordedRequest&, Captures c) {
        const Ticket* t = findTicket(c.value(0));
        FakeReply reply = t ? answer({{QStringLiteral("status"), t->status},
                                      {QStringLiteral("avatar"), t->avatar},
                                      {QStringLiteral("nickname"), t->nickname}})
                            : answer({{QStringLiteral("status"), int(NotFound)}});
        if (!statusRegion.isEmpty()) {
            reply.withHeader("X-Zq-Global-Region", statusRegion.toUtf8());
        }
        return reply;
    });
    // Only a Confirmed ticket exchanges; setting it to NotFound makes a second exchange get 400. A
    // set nextToken is reused on every exchange rather than consumed; otherwise tokens run tok-1,
    // tok-2 and so on.
    route("POST", QStringLiteral("/api/v1/auth/qr/exchange"), [this](const RecordedRequest& r, Captures) {
        Ticket* t = findTicket(r.json().value(QLatin1String("ticket_id")).toString());
        if (!t || t->status != Confirmed) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("ticket not confirmed")}}, 400);
        }
        t->status = NotFound; // a ticket is exchanged once
        const QString token = nextToken.isEmpty() ? QStringLiteral("tok-%1").arg(++tokenCounter_) : nextToken;
        validTokens.insert(token);
        return answer({{QStringLiteral("access_token"), token}});
    });
    // Answers success even for an unknown ticket id.
    route("POST", QStringLiteral("/api/v1/auth/qr/cancel"), [this](const RecordedRequest& r, Captures) {
        if (Ticket* t = findTicket(r.json().value(QLatin1String("ticket_id")).toString())) {
            t->status = NotFound;
        }
        return answer({});
    });
    route("GET", QStringLiteral("/api/v1/user"), [this](const RecordedRequest& r, Captures) {
        if (!hasValidBearer(r)) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("unauthorized")}}, 401);
        }
        return answer({{QStringLiteral("user"), QJsonObject{{QStringLiteral("user_id"), profile.userId},
                                                            {QStringLiteral("nickname"), profile.nickname},
                                                            {QStringLiteral("avatar"), profile.avatar},
                                                            {QStringLiteral("data_region"), profile.dataRegion}}}});
    });
    // Each call appends the attributes string; a missing or non-string value appends an empty
    // string.
    route("POST", QStringLiteral("/api/v1/user/desktop_attributes"), [this](const RecordedRequest& r, Captures) {
        if (!hasValidBearer(r)) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("unauthorized")}}, 401);
        }
        reportedAttributes << r.json().value(QLatin1String("attributes")).toString();
        return answer({{QStringLiteral("ok"), true}});
    });
    // Needs no bearer token; without a scripted updateOffer it answers has_update false.
    route("POST", QStringLiteral("/api/v1/pc_upgrade/check"), [this](const RecordedRequest&, Captures) {
        return answer(updateOffer.value_or(QJsonObject{{QStringLiteral("has_update"), false}}));
    });
}

} // namespace tn::test
