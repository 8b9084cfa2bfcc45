/*
 * Serves a loopback HTTP/1.1 object store for tests. Each accepted socket gets a Connection
 * record. onReadyRead parses request heads and counts body bytes, beginRequest sends HEAD and GET
 * to answerObject and starts reading the body of a PUT, and endPut records the PUT, stores the
 * part and answers it at once, after a delay or never. A connection's waiting flag keeps
 * onReadyRead from parsing pipelined bytes until the pending answer is written. The reply clears
 * the flag and reads on. inFlight_ rises when a PUT head is accepted and falls when its answer is
 * written or its socket disconnects, and events_ logs each of these steps.
 */
#include "support/fake_object_storage.h"

#include "support/http_head.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace tn::test {

namespace {

// A head with no blank line within this many bytes is answered with 431, and the socket is closed.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Supplies the reason phrase of the status line. Codes not listed get a generic word.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
    }
}

} // namespace

// Parse state for one socket. While inBody is set, remaining counts down the Content-Length.
// method is kept apart from put because put is reset for each request.
struct FakeObjectStorage::Connection {
    bool inBody = false;
    bool waiting = false; // an answer is pending; later bytes wait
    bool counted = false; // a PUT of this connection is in flight
    qint64 remaining = 0;
    QByteArray method;
    StoragePut put;
};

std::optional<QByteArray> StoragePut::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

// The server is a child of this object, so it goes away with it.
FakeObjectStorage::FakeObjectStorage(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // The loop drains every pending socket, because one newConnection signal can stand for
        // several connections.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            connections_.insert(socket, new Connection);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // take() removes the record, so later lookups for this socket return null and a
                // delayed reply gives up. A PUT that was counted but not yet answered is uncounted
                // here and logged as "drop N", which keeps inFlight_ balanced when a client gives
                // up.
                Connection* c = connections_.take(socket);
                if (c && c->counted) {
                    --inFlight_;
                    events_ << QStringLiteral("drop %1").arg(c->put.partNumber);
                }
                delete c;
                // The socket is deleted later because this runs inside one of its own signals.
                socket->deleteLater();
            });
        }
    });
}

FakeObjectStorage::~FakeObjectStorage()
{
    // Only the Connection records are deleted here. The sockets belong to Qt.
    qDeleteAll(connections_);
}

bool FakeObjectStorage::listen(quint16 port)
{
    // With port 0 the system picks a free port, and port() reports which one.
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 FakeObjectStorage::port() const
{
    return server_->serverPort();
}

QString FakeObjectStorage::baseUrl() const
{
    return QStringLiteral("http://") + host + QStringLiteral(":%1").arg(port());
}

QString FakeObjectStorage::objectUrl(const QString& key) const
{
    // The key is encoded with '/' kept, so a key of "a b/c" becomes "a%20b/c" and keeps its path
    // segments.
    return baseUrl() + QLatin1Char('/') + bucket + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(key, "/"));
}

QString FakeObjectStorage::partUrl(const QString& key, const QString& uploadId, int partNumber) const
{
    return objectUrl(key) + QStringLiteral("?uploadId=") + QString::fromLatin1(QUrl::toPercentEncoding(uploadId))
           + QStringLiteral("&partNumber=%1&Expires=1704068100&Signature=ab+cd%2Fef%7Egh%3D").arg(partNumber);
}

void FakeObjectStorage::failPart(int partNumber, int status, const QByteArray& body)
{
    // A later call for the same part replaces the earlier one. The failure holds for every PUT of
    // that part until resetScript().
    failures_.insert(partNumber, {status, body});
}

void FakeObjectStorage::resetScript()
{
    // Only the scripting settings are reset. Stored parts, objects and records are kept.
    keepBodies = true;
    sendETag = true;
    replyDelayMs = 0;
    partDelayMs.clear();
    hangParts.clear();
    hangNextPuts = 0;
    hangHeads = false;
    failures_.clear();
    delivery = Delivery{};
    redirects.clear();
}

void FakeObjectStorage::putObject(const QString& key, const QByteArray& body)
{
    // A key lives in only one of objects_ and generated_. answerObject checks generated_ first.
    generated_.erase(key);
    Stored object;
    object.size = body.size();
    object.body = body;
    // The ETag is the MD5 of the body in hex, unquoted.
    object.etag = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    objects_[key] = object;
}

void FakeObjectStorage::putGenerated(const QString& key, qint64 size)
{
    objects_.erase(key);
    generated_[key] = size;
}

QByteArray FakeObjectStorage::filler(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Byte i is 'a' + i % 26, so byte 27 is 'b'.
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

QByteArray FakeObjectStorage::fillerMd5Hex(qint64 size)
{
    // Each piece is a whole number of 26-byte rounds, so the pieces join into the filler sequence
    // and hashing one piece again and again matches hashing filler(size). For a size of 1,040,001
    // the hash covers one full piece and then a single 'a'.
    constexpr qint64 kPiece = 26 * 40000; // a whole number of rounds of the pattern
    const QByteArray piece = filler(kPiece);
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 done = 0; done < size; done += kPiece) {
        hash.addData(QByteArrayView(piece.constData(), std::min(kPiece, size - done)));
    }
    return hash.result().toHex();
}

QList<StoragePut> FakeObjectStorage::putsFor(int partNumber) const
{
    QList<StoragePut> out;
    for (const auto& p : puts_) {
        if (p.partNumber == partNumber) {
            out << p;
        }
    }
    return out;
}

void FakeObjectStorage::clearRecords()
{
    puts_.clear();
    events_.clear();
    requestLines_.clear();
    // The maximum restarts at the current count, not at zero, so PUTs still open stay counted in
    // the next maximum.
    maxInFlight_ = inFlight_;
}

std::optional<FakeObjectStorage::Stored> FakeObjectStorage::part(const QString& uploadId, int partNumber) const
{
    const auto upload = parts_.find(uploadId);
    if (upload == parts_.end()) {
        return std::nullopt;
    }
    const auto it = upload->second.find(partNumber);
    return it == upload->second.end() ? std::nullopt : std::optional<Stored>(it->second);
}

std::optional<FakeObjectStorage::Stored> FakeObjectStorage::object(const QString& key) const
{
    const auto it = objects_.find(key);
    return it == objects_.end() ? std::nullopt : std::optional<Stored>(it->second);
}

bool FakeObjectStorage::completeObject(const QString& key, const QString& uploadId,
                                       const QList<QPair<int, QString>>& parts, QString* why)
{
    Stored object;
    int previous = 0;
    for (const auto& [number, etag] : parts) {
        // previous starts at 0, so part numbers must be at least 1 and strictly ascending. A
        // repeated number, as in [(1, x), (1, y)], fails on the second entry. An empty list
        // succeeds and gives an empty object.
        if (number <= previous) {
            *why = QStringLiteral("parts not in ascending order");
            return false;
        }
        previous = number;
        const auto stored = part(uploadId, number);
        if (!stored) {
            *why = QStringLiteral("part %1 was never uploaded").arg(number);
            return false;
        }
        // The stored etag is unquoted, so the caller has to pass it without quotes.
        if (QString::fromLatin1(stored->etag) != etag) {
            *why = QStringLiteral("part %1 has another etag").arg(number);
            return false;
        }
        // Parts are joined in list order. If bodies were not kept, the body stays empty but the
        // size still adds up.
        object.size += stored->size;
        object.body += stored->body;
    }
    // The object's ETag comes from the upload id, not from a hash of the body.
    object.etag = "obj-" + uploadId.toLatin1();
    objects_[key] = object;
    // The parts are removed only on success, so after a failed completion they can still be
    // completed.
    parts_.erase(uploadId);
    return true;
}

void FakeObjectStorage::dropUpload(const QString& uploadId)
{
    parts_.erase(uploadId);
}

void FakeObjectStorage::onReadyRead(QTcpSocket* socket)
{
    // c is null once the socket has disconnected.
    Connection* c = connections_.value(socket);
    // The loop stops while an answer is pending, so pipelined requests stay in the socket buffer
    // until that answer is written.
    while (c && !c->waiting && socket->bytesAvailable() > 0) {
        if (c->inBody) {
            // At most remaining bytes are read, so the bytes of the next request stay unread.
            const qint64 n = std::min(c->remaining, socket->bytesAvailable());
            if (keepBodies) {
                c->put.body += socket->read(n);
            } else {
                // skip() throws the bytes away without copying them, so only the size is kept.
                socket->skip(n);
            }
            c->put.size += n;
            c->remaining -= n;
            if (c->remaining == 0) {
                endPut(socket, *c);
            }
            continue;
        }
        // peek() leaves the bytes in the buffer. A head that is still incomplete and under the
        // limit just waits for more data.
        const QByteArray peek = socket->peek(kMaxHeadBytes + 4);
        const qsizetype end = peek.indexOf("\r\n\r\n");
        if (end < 0) {
            if (peek.size() > kMaxHeadBytes) {
                write(socket, 431, {}, "header too large");
                socket->disconnectFromHost();
            }
            return;
        }
        // This consumes the head together with its blank line. parseRequestHead sees the head
        // without that line.
        const QByteArray head = socket->read(end + 4);
        const std::optional<RequestHead> parsed = parseRequestHead(head.left(end));
        if (!parsed) {
            write(socket, 400, {}, "bad request line");
            socket->disconnectFromHost();
            return;
        }
        // The put is reset so that fields from an earlier request on the same keep-alive
        // connection do not carry over.
        c->put = StoragePut{};
        c->put.requestLine = parsed->requestLine;
        c->method = parsed->method;
        c->put.target = parsed->target;
        c->put.headers = parsed->headers;
        beginRequest(socket, *c);
        // The record is looked up again because the connection may have been removed during
        // beginRequest. In that case the loop ends.
        c = connections_.value(socket);
    }
}

void FakeObjectStorage::beginRequest(QTcpSocket* socket, Connection& c)
{
    // The line is logged before routing, so hung and refused requests show up as well.
    requestLines_ << c.put.requestLine;
    if (c.method == "HEAD" && hangHeads) {
        // Nothing clears this flag for a HEAD, so the connection reads nothing more.
        c.waiting = true;
        return;
    }
    if (c.method == "HEAD" || c.method == "GET") {
        answerObject(socket, c);
        return;
    }
    if (c.method != "PUT") {
        // The connection stays open, and the loop goes on with any bytes that follow.
        write(socket, 405, {}, "method not allowed");
        return;
    }
    if (c.put.header("Transfer-Encoding")) {
        // The socket is closed because the end of a chunked body is never tracked, and its bytes
        // would otherwise be read as a new request.
        write(socket, 501, {}, "chunked bodies are not supported");
        socket->disconnectFromHost();
        return;
    }
    // Without a query, uploadId stays empty and partNumber stays -1. A value such as
    // "partNumber=x" also gives -1.
    const qsizetype q = c.put.target.indexOf('?');
    if (q >= 0) {
        const QUrlQuery query(QString::fromLatin1(c.put.target.mid(q + 1)));
        c.put.uploadId = query.queryItemValue(QStringLiteral("uploadId"), QUrl::FullyDecoded);
        bool ok = false;
        const int number = query.queryItemValue(QStringLiteral("partNumber")).toInt(&ok);
        c.put.partNumber = ok ? number : -1;
    }
    // The PUT is counted from its head, before any body bytes have arrived.
    c.counted = true;
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    events_ << QStringLiteral("start %1").arg(c.put.partNumber);
    // The interim 100 answer goes out before the body is read, for clients that wait for it before
    // sending.
    if (c.put.header("Expect").value_or(QByteArray()).toLower().contains("100-continue")) {
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // A missing or negative Content-Length counts as 0, so the PUT ends right away with an empty
    // body.
    c.remaining = c.put.header("Content-Length").value_or("0").toLongLong();
    c.inBody = true;
    if (c.remaining <= 0) {
        c.remaining = 0;
        endPut(socket, c);
    }
}

void FakeObjectStorage::endPut(QTcpSocket* socket, Connection& c)
{
    c.inBody = false;
    // The PUT is recorded before any answer, so even a hung PUT appears in puts_.
    StoragePut put = c.put;
    puts_.append(put);
    const int number = put.partNumber;
    // The || short-circuits, so a part listed in hangParts does not use up one of hangNextPuts. A
    // hung PUT stays counted in flight, and its connection reads nothing more.
    if (hangParts.contains(number) || (hangNextPuts > 0 && hangNextPuts-- > 0)) {
        c.waiting = true;
        return;
    }
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A failed part is not stored, so completeObject later reports it as never uploaded.
    if (failures_.contains(number)) {
        status = failures_.value(number).first;
        body = failures_.value(number).second;
    } else {
        // Upload "U", part 3 and 10 bytes give "etag-U-3-10". A repeated PUT of a part overwrites
        // what was stored before.
        const QByteArray etag =
            "etag-" + put.uploadId.toLatin1() + '-' + QByteArray::number(number) + '-' + QByteArray::number(put.size);
        parts_[put.uploadId][number] = Stored{put.size, put.body, etag};
        if (sendETag) {
            headers.append({"ETag", '"' + etag + '"'});
        }
    }
    // The values are captured by copy. The connection is looked up again because a delayed reply
    // may run after a disconnect has already uncounted the PUT and removed the record.
    const auto reply = [this, socket, status, headers, body, number] {
        Connection* c = connections_.value(socket);
        if (!c) {
            return;
        }
        write(socket, status, headers, body);
        c->counted = false;
        --inFlight_;
        events_ << QStringLiteral("end %1").arg(number);
        c->waiting = false;
        // Reading resumes with any request that was pipelined behind this one.
        onReadyRead(socket);
    };
    // A delay for the part overrides replyDelayMs. With partDelayMs {2: 500} and replyDelayMs 100,
    // part 2 waits 500 ms and every other part waits 100 ms.
    const int delay = partDelayMs.value(number, replyDelayMs);
    if (delay > 0) {
        c.waiting = true;
        // The socket is the timer's context, so the reply is dropped if the socket is destroyed
        // first.
        QTimer::singleShot(delay, socket, reply);
        return;
    }
    c.waiting = true; // reply() clears it and reads on
    reply();
}

void FakeObjectStorage::answerObject(QTcpSocket* socket, Connection& c)
{
    // The key is the percent-decoded path after "/bucket/". Any other path gives an empty key and
    // a 404.
    QByteArray path = c.put.target;
    if (const qsizetype q = path.indexOf('?'); q >= 0) {
        path.truncate(q);
    }
    const QByteArray prefix = '/' + bucket.toUtf8() + '/';
    const QString key = path.startsWith(prefix) ? QUrl::fromPercentEncoding(path.mid(prefix.size())) : QString();
    // Redirects are checked first, for HEAD as well as GET.
    if (const auto target = redirects.constFind(key); !key.isEmpty() && target != redirects.constEnd()) {
        write(socket, 302, {{"Location", target->toUtf8()}}, {});
        return;
    }
    const bool headOnly = c.method == "HEAD";
    if (const auto generated = generated_.find(key); !key.isEmpty() && generated != generated_.end()) {
        if (headOnly) {
            // A HEAD names the generated size through headLength and sends no body.
            write(socket, 200, {}, {}, generated->second);
        } else {
            sendGenerated(socket, generated->second);
        }
        return;
    }
    const auto found = key.isEmpty() ? std::nullopt : object(key);
    if (!found) {
        write(socket, 404, {}, headOnly ? QByteArray() : QByteArray("no such object"));
        return;
    }
    const QList<QPair<QByteArray, QByteArray>> headers{{"ETag", '"' + found->etag + '"'},
                                                       {"Content-Type", "application/octet-stream"}};
    // A HEAD answer names the object's length and carries no body.
    if (headOnly || (delivery.contentLength && delivery.trickleBytes <= 0)) {
        // For a HEAD, headLength carries the stored size with an empty body. For a GET it is -1,
        // so the body's own size is used.
        write(socket, 200, headers, headOnly ? QByteArray() : found->body, headOnly ? found->size : -1);
        return;
    }
    sendSlowly(socket, headers, found->body);
}

void FakeObjectStorage::sendSlowly(QTcpSocket* socket, const QList<QPair<QByteArray, QByteArray>>& headers,
                                   const QByteArray& body)
{
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // Without a length, the body ends when the connection closes, and the head says so.
    head += delivery.contentLength ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : QByteArray("Connection: close\r\n");
    socket->write(head + "\r\n");
    // A 10-byte body with trickleBytes of 4 goes out as 4, 4 and 2 bytes. Without trickling the
    // whole body is a single piece.
    const qsizetype piece = delivery.trickleBytes > 0 ? delivery.trickleBytes : body.size();
    const bool closeAtEnd = !delivery.contentLength;
    // The timer is a child of the socket, so it dies with the socket.
    auto* timer = new QTimer(socket);
    timer->setInterval(delivery.trickleBytes > 0 ? delivery.trickleIntervalMs : 0);
    // The shared counter is seen both by the copy of the lambda in the connection and by the
    // direct call below.
    auto sent = std::make_shared<qsizetype>(0);
    const auto sendPiece = [socket, timer, body, piece, sent, closeAtEnd] {
        // Sending stops once the client is gone.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(body.mid(*sent, piece));
        *sent += piece;
        if (*sent >= body.size()) {
            timer->stop();
            if (closeAtEnd) {
                socket->disconnectFromHost();
            }
        }
    };
    connect(timer, &QTimer::timeout, socket, sendPiece);
    // The first piece goes with the head, the next one an interval later.
    timer->start();
    sendPiece();
}

void FakeObjectStorage::sendGenerated(QTcpSocket* socket, qint64 size)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += delivery.contentLength ? "Content-Length: " + QByteArray::number(size) + "\r\n" : QByteArray("Connection: close\r\n");
    socket->write(head + "\r\n");
    // One piece of 26 × 10082 bytes, so every piece starts the pattern over at 'a'.
    static constexpr qint64 kPiece = 26 * 10082;
    const QByteArray piece = filler(kPiece);
    auto sent = std::make_shared<qint64>(0);
    const bool closeAtEnd = !delivery.contentLength;
    // This runs on every bytesWritten signal and tops up the queue as the socket drains.
    auto refill = [socket, piece, sent, size, closeAtEnd] {
        // Keep about 1 MiB queued in the socket: enough to keep the line busy, never the whole body.
        while (*sent < size && socket->bytesToWrite() < 1024 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
            // The last piece may be shorter than the others.
            const qint64 n = std::min<qint64>(kPiece, size - *sent);
            socket->write(piece.constData(), n);
            *sent += n;
        }
        // The connection closes only once nothing is left queued, so the end of the body goes out
        // first.
        if (*sent >= size && closeAtEnd && socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

void FakeObjectStorage::write(QTcpSocket* socket, int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                              const QByteArray& body, qint64 headLength)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    // A headLength of 0 or more overrides the body size, so an answer can name a length while
    // carrying no body.
    out += "Content-Length: " + QByteArray::number(headLength >= 0 ? headLength : body.size()) + "\r\n\r\n";
    out += body;
    socket->write(out);
}

} // namespace tn::test
