#pragma once

#include "support/fake_service.h"
#include "ws_hub.pb.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tn::test {

// The service's cloud gateway on the fake service's port, path "/api/qxgateway/ws". It checks the
// handshake (a bearer token the service handed out, the three "x-zq-global-" headers), can refuse it
// or leave it hanging, records and decodes everything the client sends, and sends scripted hub
// messages, raw bytes or text. Closing and dropping act on the newest connection.
class FakeGatewayHub : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Path = "/api/qxgateway/ws";

    // One message as a client sent it.
    struct Received {
        QByteArray bytes;
        bool text = false;
        std::optional<ws_hub::WsHubMessage> message; // decoded, for binary messages that parse
    };

    explicit FakeGatewayHub(FakeService& service);
    ~FakeGatewayHub() override;

    // Handshake policy.
    bool requireValidToken = true; // "Authorization: Bearer <one of the service's validTokens>"
    int refuseStatus = 0;          // non-zero: every handshake is answered with this status
    bool hangHandshakes = false;   // take the connection and never answer
    // Complete the handshake, then read and drop everything without answering (not even pings).
    bool silentAfterHandshake = false;

    // Recording: handshake requests, then per message; events in order ("open", "message",
    // "text", "close <code>").
    QList<RecordedRequest> handshakes() const { return handshakes_; }
    QList<Received> received() const { return received_; }
    QList<ws_hub::WsHubMessage> messages() const; // the decoded binary ones
    QStringList events() const { return events_; }
    std::function<void(const Received&)> onReceived;
    std::function<void(const QString& event)> onEvent;
    void clear();
    int openConnections() const;
    int acceptedConnections() const { return accepted_; }

    // Scripting (the newest open connection). False when there is none.
    bool send(const ws_hub::WsHubMessage& message);
    bool sendBytes(const QByteArray& bytes);
    bool sendText(const QString& text);
    bool close(int code, const QString& reason = {});
    bool drop(); // ends the TCP connection without a closing handshake (a silent one included)
    // A hub message with version 1, the given packet id (none when empty) and a timestamp.
    static ws_hub::WsHubMessage message(const QString& packetId = {});
    bool sendPresence(int action, int source, const QString& packetId = QStringLiteral("P-1"));
    bool sendKick(int reason, const QString& actor = QStringLiteral("phone"));

    // The phone as the gateway sees it: a change is announced to every open connection, and a
    // connection that opens while the phone is online is told at once.
    void setPhoneOnline(bool online);
    bool phoneOnline() const { return phoneOnline_; }

private:
    bool handleUpgrade(QTcpSocket* socket, const RecordedRequest& request);
    void adopt(QWebSocket* socket);
    QWebSocket* newest() const;

    FakeService& service_;
    QWebSocketServer* server_;
    QList<QPointer<QWebSocket>> sockets_;
    QList<QPointer<QTcpSocket>> silent_;
    QList<RecordedRequest> handshakes_;
    QList<Received> received_;
    QStringList events_;
    int accepted_ = 0;
    bool phoneOnline_ = false;
};

} // namespace tn::test
