/*
 * Runs a scriptable HTTP service on two loopback listeners with free ports. The main listener
 * records every request and answers according to the public report, gateway and
 * profileUnauthorized switches; the other listener records what reaches it and answers 200 "{}". A
 * request is parsed from peeked bytes until its head and body are both complete, and only then
 * consumed. A request for the gateway path goes to the WebSocket server, is refused with 401, or
 * is upgraded by hand and dropped, depending on the gateway setting. Sockets are parented to the
 * service and deleted on disconnect, and per-request timers and pumps hang off the socket itself.
 */
#include "hostile_service.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace bench {

namespace {

// Splitting on '\n' leaves a trailing '\r' on each line, which trimmed() removes. Names match
// case-insensitively, the first match wins, and an absent header gives an empty value.
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace

HostileService::HostileService()
    : server_(new QTcpServer(this))
    , other_(new QTcpServer(this))
    , ws_(new QWebSocketServer(QStringLiteral("gateway"), QWebSocketServer::NonSecureMode, this))
{
    // Port 0 lets the system choose a free port; url() reports the main listener's port.
    server_->listen(QHostAddress::LocalHost, 0);
    other_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, [this] { onConnection(server_, false); });
    connect(other_, &QTcpServer::newConnection, this, [this] { onConnection(other_, true); });
    // The gateway keeps every socket open and answers pings (the QWebSocket does that by itself).
    connect(ws_, &QWebSocketServer::newConnection, this, [this] {
        // Each socket is parented to the service and deleted after it disconnects.
        while (QWebSocket* socket = ws_->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HostileService::~HostileService() = default;

QString HostileService::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort());
}

int HostileService::count(const QByteArray& path) const
{
    int n = 0;
    for (const SeenRequest& request : requests_) {
        n += request.path == path ? 1 : 0;
    }
    return n;
}

int HostileService::elsewhereWithToken() const
{
    int n = 0;
    for (const SeenRequest& request : elsewhere_) {
        n += request.authorization.isEmpty() ? 0 : 1;
    }
    return n;
}

void HostileService::onConnection(QTcpServer* server, bool other)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Every readyRead parses the whole buffered request again from the start.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, other] { onRequest(socket, other); });
    }
}

void HostileService::onRequest(QTcpSocket* socket, bool other)
{
    // peek leaves the bytes in place, so an incomplete request simply waits, and the next
    // readyRead sees all of it again.
    const QByteArray buffered = socket->peek(socket->bytesAvailable());
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QByteArray head = buffered.left(end);
    // A missing Content-Length reads as 0. A head ending at offset 120 with a length of 30 needs
    // 154 buffered bytes: 120 + 4 + 30.
    const qint64 length = headerValue(head, "Content-Length").toLongLong();
    if (buffered.size() < end + 4 + length) {
        return;
    }
    const QList<QByteArray> requestLine = head.split('\n').front().trimmed().split(' ');
    SeenRequest request{requestLine.value(0), requestLine.value(1), headerValue(head, "Authorization")};
    // The query string is cut off so that count() matches the bare path.
    if (const qsizetype query = request.path.indexOf('?'); query >= 0) {
        request.path.truncate(query);
    }
    if (other) {
        socket->read(end + 4 + length);
        elsewhere_ << request;
        reply(socket, 200, "{}");
        return;
    }
    requests_ << request;
    if (request.path == "/api/qxgateway/ws") {
        // Stops parsing this socket, since the rest belongs to the chosen gateway mode. In Open
        // mode nothing has been read, so the WebSocket server gets the complete upgrade request.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        switch (gateway) {
        case Gateway::Open:
            ws_->handleConnection(socket);
            return;
        case Gateway::Unauthorized:
            socket->read(end + 4);
            reply(socket, 401, "{\"error\":\"unauthorized\"}");
            return;
        case Gateway::AcceptThenClose: {
            socket->read(end + 4);
            // The accept value of the WebSocket handshake standard (SHA-1 of the client key and
            // the fixed GUID, base64), so the client sees a valid upgrade just before the
            // connection is closed.
            const QByteArray accept = QCryptographicHash::hash(headerValue(head, "Sec-WebSocket-Key")
                                                                   + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                               QCryptographicHash::Sha1)
                                          .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        }
    }
    // Consumes exactly this request before answering.
    socket->read(end + 4 + length);
    answer(socket, request);
}

void HostileService::answer(QTcpSocket* socket, const SeenRequest& request)
{
    if (request.path == "/api/v1/user") {
        // The profile request is refused only when profileUnauthorized is set.
        if (profileUnauthorized) {
            reply(socket, 401, "{\"error\":\"unauthorized\"}");
        } else {
            reply(socket, 200, "{\"user\":{\"user_id\":\"u-bench\",\"nickname\":\"bench\"}}");
        }
        return;
    }
    // Any path other than these two gets a 404.
    if (request.path != "/api/v1/user/desktop_attributes") {
        reply(socket, 404, "{}");
        return;
    }
    switch (report) {
    case Report::Ok:
        reply(socket, 200, "{\"ok\":true}");
        return;
    case Report::RedirectElsewhere:
        // Redirects to the other listener; the empty body gives Content-Length 0.
        reply(socket, 302, {},
              "Location: http://127.0.0.1:" + QByteArray::number(other_->serverPort()) + "/collect\r\n");
        return;
    case Report::Drip: {
        // A promised body of 1000 bytes, one byte every 2 seconds.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
        // The timer is a child of the socket, so it stops when the socket is deleted after
        // disconnect.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        timer->start(2000);
        return;
    }
    case Report::HugeBody: {
        // 100 MB, written as fast as the reader takes it.
        constexpr qint64 kTotal = 100LL * 1000 * 1000;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(kTotal) + "\r\n\r\n");
        // The remaining count is shared between every call of the copied lambda.
        auto left = std::make_shared<qint64>(kTotal);
        const QByteArray block(64 * 1024, 'x');
        auto pump = [socket, left, block] {
            // Keeps about 1 MiB queued at most and refills on each bytesWritten, in 64 KiB blocks:
            // 100,000,000 bytes make 1525 full blocks and a last one of 57,600 bytes.
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                const qint64 n = std::min<qint64>(*left, block.size());
                socket->write(block.constData(), n);
                *left -= n;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        // The first call fills the queue; every later one comes from bytesWritten.
        pump();
        return;
    }
    }
}

void HostileService::reply(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // The status text is a fixed placeholder. Connection: close together with disconnectFromHost
    // ends the exchange once the queued reply has gone out.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace bench
