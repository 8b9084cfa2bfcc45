/*
 * Stands in for the cloud gateway on a fake service. The service hands each upgrade request to
 * handleUpgrade, which records it and checks the policy fields. It then refuses the request,
 * leaves it hanging, completes a silent handshake itself, or passes the socket to the
 * QWebSocketServer. Accepted web sockets come back through newConnection to adopt, which records
 * each message and close into received_ and events_. Scripted sends, close and drop go to the
 * socket newest() picks, and phoneOnline_ is shared by setPhoneOnline and adopt so both existing
 * and later connections hear the phone's presence.
 */
#include "support/fake_gateway_hub.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace tn::test {

namespace {

// Builds a bodiless response that closes the connection, e.g. 401 gives "HTTP/1.1 401
// Unauthorized"; any status other than 400 or 401 gets the reason "Refused".
QByteArray refusal(int status)
{
    const QByteArray reason = status == 401 ? "Unauthorized" : status == 400 ? "Bad Request" : "Refused";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace

// The hub is a QObject child of the service, so Qt deletes it along with the service.
FakeGatewayHub::FakeGatewayHub(FakeService& service)
    : QObject(&service)
    , service_(service)
    , server_(new QWebSocketServer(QStringLiteral("fake-gateway"), QWebSocketServer::NonSecureMode, this))
{
    connect(server_, &QWebSocketServer::newConnection, this, [this] {
        // Loops until nextPendingConnection returns null, so no accepted socket stays queued after
        // one signal.
        while (QWebSocket* socket = server_->nextPendingConnection()) {
            adopt(socket);
        }
    });
    service_.setUpgradeHandler([this](QTcpSocket* socket, const RecordedRequest& request) {
        return handleUpgrade(socket, request);
    });
}

FakeGatewayHub::~FakeGatewayHub()
{
    // The web sockets go before the TCP sockets under them.
    for (const auto& socket : sockets_) {
        // Sockets already deleted after their disconnected signal are null QPointers and are
        // skipped; detaching this first keeps the disconnected lambda from running while abort
        // fires signals during destruction.
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            delete socket.data();
        }
    }
}

bool FakeGatewayHub::handleUpgrade(QTcpSocket* socket, const RecordedRequest& request)
{
    // Returning false leaves the request to the service.
    if (request.path() != QLatin1String(Path)) {
        return false; // answered as plain HTTP (404)
    }
    // The hub owns the connection from here on.
    QObject::disconnect(socket, nullptr, &service_, nullptr);
    socket->setParent(this);
    handshakes_ << request;

    // The status is decided in order: refuseStatus wins, then the token check (401), then the
    // headers (400); 0 means accept.
    int status = refuseStatus;
    if (status == 0) {
        const QByteArray auth = request.header("Authorization").value_or(QByteArray());
        // mid(7) drops the seven characters of "Bearer "; with no header both auth and token are
        // empty, which fails the check when requireValidToken is set.
        const QString token = QString::fromUtf8(auth.mid(7));
        if (requireValidToken && (!auth.startsWith("Bearer ") || !service_.validTokens.contains(token))) {
            status = 401;
        }
    }
    if (status == 0) {
        // Any one missing header yields 400; the loop does not stop early, but the result is the
        // same.
        for (const char* name : {"x-zq-global-region", "x-zq-global-app-version", "x-zq-global-language"}) {
            if (!request.header(name)) {
                status = 400;
            }
        }
    }
    if (status != 0) {
        // Unread request bytes are discarded before answering; the socket deletes itself once the
        // connection ends.
        socket->readAll();
        socket->write(refusal(status));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return true;
    }
    // Nothing is written; the socket only cleans itself up when the client gives up.
    if (hangHandshakes) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return true;
    }
    if (silentAfterHandshake) {
        // Answers the upgrade by hand, so the QWebSocketServer never sees this socket and no frame
        // or ping is ever answered; the accept value is the base64 SHA-1 of the client key joined
        // to the WebSocket protocol's fixed GUID, which the client checks.
        const QByteArray key = request.header("Sec-WebSocket-Key").value_or(QByteArray()).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->readAll();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        // Incoming frames are read and thrown away so nothing piles up in the buffer.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Kept in silent_ so drop() can abort it; since it is not in sockets_, openConnections and
        // every send ignore it.
        silent_ << socket;
        ++accepted_;
        events_ << QStringLiteral("open (silent)");
        return true;
    }
    // The server finishes the handshake and emits newConnection, which leads to adopt.
    server_->handleConnection(socket);
    return true;
}

void FakeGatewayHub::adopt(QWebSocket* socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(16 * 1024 * 1024);
    sockets_ << socket;
    ++accepted_;
    events_ << QStringLiteral("open");
    if (onEvent) {
        onEvent(events_.last());
    }
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        Received r;
        r.bytes = bytes;
        ws_hub::WsHubMessage decoded;
        // A binary message that fails to parse is still recorded with its bytes, its message left
        // empty.
        if (decoded.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
            r.message = decoded;
        }
        received_ << r;
        events_ << QStringLiteral("message");
        if (onReceived) {
            onReceived(r);
        }
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        received_ << Received{text.toUtf8(), true, std::nullopt};
        events_ << QStringLiteral("text");
        if (onReceived) {
            onReceived(received_.last());
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // Logs the close code, then removes the socket so newest() and openConnections stop seeing
        // it.
        events_ << QStringLiteral("close %1").arg(int(socket->closeCode()));
        if (onEvent) {
            onEvent(events_.last());
        }
        sockets_.removeAll(socket);
        socket->deleteLater();
    });
    // A connection that opens while the phone is online is told at once; being the newest, it is
    // the one sendPresence reaches.
    if (phoneOnline_) {
        sendPresence(ws_hub::PresenceNotify::ACTION_LOGIN, ws_hub::PresenceNotify::SOURCE_MOBILE);
    }
}

QList<ws_hub::WsHubMessage> FakeGatewayHub::messages() const
{
    QList<ws_hub::WsHubMessage> out;
    for (const auto& r : received_) {
        if (r.message) {
            out << *r.message;
        }
    }
    return out;
}

void FakeGatewayHub::clear()
{
    handshakes_.clear();
    received_.clear();
    events_.clear();
}

int FakeGatewayHub::openConnections() const
{
    int n = 0;
    for (const auto& socket : sockets_) {
        // The bool adds 0 or 1.
        n += socket && socket->state() == QAbstractSocket::ConnectedState;
    }
    return n;
}

QWebSocket* FakeGatewayHub::newest() const
{
    // Walks from the end, so the most recently adopted connected socket wins.
    for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            return it->data();
        }
    }
    return nullptr;
}

bool FakeGatewayHub::send(const ws_hub::WsHubMessage& message)
{
    std::string bytes;
    message.SerializeToString(&bytes);
    return sendBytes(QByteArray::fromStdString(bytes));
}

bool FakeGatewayHub::sendBytes(const QByteArray& bytes)
{
    QWebSocket* socket = newest();
    // Succeeds only when the whole payload was queued.
    return socket && socket->sendBinaryMessage(bytes) == bytes.size();
}

bool FakeGatewayHub::sendText(const QString& text)
{
    QWebSocket* socket = newest();
    return socket && socket->sendTextMessage(text) > 0;
}

bool FakeGatewayHub::close(int code, const QString& reason)
{
    QWebSocket* socket = newest();
    if (!socket) {
        return false;
    }
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    return true;
}

bool FakeGatewayHub::drop()
{
    // A connected web socket is preferred; only when there is none does it fall back to the newest
    // connected silent TCP socket.
    if (QWebSocket* socket = newest()) {
        socket->abort();
        return true;
    }
    for (auto it = silent_.rbegin(); it != silent_.rend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->abort();
            return true;
        }
    }
    return false;
}

ws_hub::WsHubMessage FakeGatewayHub::message(const QString& packetId)
{
    ws_hub::WsHubMessage m;
    m.set_version(1);
    // An empty packet id leaves the field unset.
    if (!packetId.isEmpty()) {
        m.set_packet_id(packetId.toStdString());
    }
    m.set_timestamp_ms(QDateTime::currentMSecsSinceEpoch());
    return m;
}

bool FakeGatewayHub::sendPresence(int action, int source, const QString& packetId)
{
    ws_hub::WsHubMessage m = message(packetId);
    auto* presence = m.mutable_presence_notify();
    presence->set_action(static_cast<ws_hub::PresenceNotify::Action>(action));
    presence->set_source(static_cast<ws_hub::PresenceNotify::Source>(source));
    presence->set_device_label(source == ws_hub::PresenceNotify::SOURCE_MOBILE ? "phone" : "other-pc");
    return send(m);
}

bool FakeGatewayHub::sendKick(int reason, const QString& actor)
{
    ws_hub::WsHubMessage m = message(QStringLiteral("K-1"));
    auto* kick = m.mutable_kick_notify();
    kick->set_reason(static_cast<ws_hub::KickNotify::Reason>(reason));
    kick->set_actor_device_label(actor.toStdString());
    return send(m);
}

void FakeGatewayHub::setPhoneOnline(bool online)
{
    phoneOnline_ = online;
    const auto action = online ? ws_hub::PresenceNotify::ACTION_LOGIN : ws_hub::PresenceNotify::ACTION_OFFLINE;
    for (const auto& socket : sockets_) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            // Each connection gets its own message, with "P-" plus the current epoch milliseconds
            // as packet id, so messages from one call may share it.
            ws_hub::WsHubMessage m = message(QStringLiteral("P-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
            auto* presence = m.mutable_presence_notify();
            presence->set_action(action);
            presence->set_source(ws_hub::PresenceNotify::SOURCE_MOBILE);
            presence->set_device_label("phone");
            std::string bytes;
            m.SerializeToString(&bytes);
            // Sent on each socket directly, since send() would reach only the newest one.
            socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
        }
    }
}

} // namespace tn::test
