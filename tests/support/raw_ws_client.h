#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace tn::test {

// A minimal WebSocket client over a plain TCP socket. Unlike Qt's client it never answers a ping, and it
// writes whatever frames it is told to (oversize, fragmented, text), so the server's limits and heartbeat
// can be tested. It can also send a bare HTTP request and read the answer.
class RawWsClient {
public:
    RawWsClient();
    ~RawWsClient();

    // HTTP GET with the upgrade headers; true on "101 Switching Protocols". extraHeaders: "Name: value"
    // lines, each ending in CRLF.
    bool connectTo(quint16 port, const QByteArray& path = "/ws", const QByteArray& extraHeaders = {},
                   int timeoutMs = 5000);
    // The status line's code of the last answer (101, 403, 404, ...), 0 when none came.
    int httpStatus() const { return httpStatus_; }

    enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };
    void sendFrame(Opcode opcode, const QByteArray& payload, bool fin = true);
    // The bytes of one masked client frame.
    static QByteArray frame(Opcode opcode, const QByteArray& payload, bool fin = true);
    void sendBinary(const QByteArray& payload) { sendFrame(Binary, payload); }

    // Reads what has arrived (frames of the server); call while running the event loop.
    void pump();
    bool isOpen() const;

    // Before connectTo: the local address to connect from (another host of the LAN, on loopback), and a
    // cap on what the socket reads ahead (a small one makes a client that does not read).
    QString sourceAddress;
    qint64 readBufferSize = 0;

    int pingsReceived = 0;
    std::optional<int> closeCode; // from the server's close frame
    bool disconnected = false;
    std::vector<QByteArray> binaryMessages;

private:
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray buffer_;
    int httpStatus_ = 0;
};

} // namespace tn::test
