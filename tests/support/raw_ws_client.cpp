/*
 * Hand-rolled WebSocket client. connectTo opens a TCP socket, sends the upgrade request and parses
 * the response head. Bytes after that head stay in buffer_ for pump, which decodes server frames
 * into the public counters and lists. frame builds masked client frames for sendFrame. connectTo
 * must come first, since it creates the socket both of these use.
 */
#include "support/raw_ws_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

namespace tn::test {

RawWsClient::RawWsClient() = default;

RawWsClient::~RawWsClient()
{
    if (socket_) {
        socket_->abort();
    }
}

bool RawWsClient::connectTo(quint16 port, const QByteArray& path, const QByteArray& extraHeaders, int timeoutMs)
{
    // A client may try again after a refusal: nothing of the last connection counts for the next.
    disconnected = false;
    closeCode.reset();
    httpStatus_ = 0;
    buffer_.clear();
    socket_ = std::make_unique<QTcpSocket>();
    // The socket is the connection's context, so the handler goes away with the socket it watches.
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, socket_.get(), [this] { disconnected = true; });
    if (!sourceAddress.isEmpty()) {
        // Port 0 lets the system choose the local port, so only the address is fixed.
        socket_->bind(QHostAddress(sourceAddress), 0);
    }
    socket_->setReadBufferSize(readBufferSize);
    socket_->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket_->waitForConnected(timeoutMs)) {
        return false;
    }
    // Sixteen random bytes, base64-encoded into the key header as the handshake requires.
    QByteArray key(16, Qt::Uninitialized);
    for (auto& c : key) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    socket_->write("GET " + path + " HTTP/1.1\r\n"
                   "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Key: " + key.toBase64() + "\r\n"
                   "Sec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n");
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Events are processed so that a server in this same thread can answer. The 1 ms sleep
        // keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        buffer_ += socket_->readAll();
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = buffer_.left(end);
            // Bytes after the blank line may already be frames, so they are left in buffer_ for
            // pump.
            buffer_.remove(0, end + 4);
            // Only the second field of the first line is read, e.g. "HTTP/1.1 101 Switching
            // Protocols" gives 101. A line without a space gives 0.
            const QList<QByteArray> statusLine = head.split('\n').front().split(' ');
            httpStatus_ = statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
            return httpStatus_ == 101;
        }
        if (disconnected) {
            break;
        }
        QThread::msleep(1);
    }
    return false;
}

bool RawWsClient::isOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void RawWsClient::sendFrame(Opcode opcode, const QByteArray& payload, bool fin)
{
    socket_->write(frame(opcode, payload, fin));
    socket_->flush();
}

QByteArray RawWsClient::frame(Opcode opcode, const QByteArray& payload, bool fin)
{
    QByteArray frame;
    frame.append(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
    const quint64 size = static_cast<quint64>(payload.size());
    if (size < 126) {
        // A length of 5 gives the byte 0x85: the mask bit plus the length. 126 and 127 announce a
        // 16- or 64-bit big-endian length that follows.
        frame.append(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(0x80 | 126));
        frame.append(static_cast<char>(size >> 8));
        frame.append(static_cast<char>(size & 0xFF));
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(static_cast<char>((size >> shift) & 0xFF));
        }
    }
    // A new mask for each frame; payload byte i is XORed with mask byte i mod 4.
    const quint32 maskValue = QRandomGenerator::global()->generate();
    const char mask[4] = {static_cast<char>(maskValue >> 24), static_cast<char>(maskValue >> 16),
                          static_cast<char>(maskValue >> 8), static_cast<char>(maskValue)};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) {
        frame.append(static_cast<char>(payload.at(i) ^ mask[i % 4]));
    }
    return frame;
}

void RawWsClient::pump()
{
    if (!socket_) {
        return;
    }
    buffer_ += socket_->readAll();
    for (;;) {
        // Each pass removes one whole frame. A partial header or payload waits in buffer_ for a
        // later call.
        if (buffer_.size() < 2) {
            return;
        }
        const quint8 b0 = static_cast<quint8>(buffer_.at(0));
        const quint8 b1 = static_cast<quint8>(buffer_.at(1));
        quint64 length = b1 & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (buffer_.size() < 4) {
                return;
            }
            length = (static_cast<quint8>(buffer_.at(2)) << 8) | static_cast<quint8>(buffer_.at(3));
            offset = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10) {
                return;
            }
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | static_cast<quint8>(buffer_.at(2 + i));
            }
            offset = 10;
        }
        // E.g. a 300-byte payload behind a 126 header needs 304 bytes buffered before it is taken.
        if (static_cast<quint64>(buffer_.size() - offset) < length) {
            return;
        }
        const QByteArray payload = buffer_.mid(offset, static_cast<qsizetype>(length));
        buffer_.remove(0, offset + static_cast<qsizetype>(length));
        switch (b0 & 0x0F) {
        case Ping:
            ++pingsReceived; // deliberately unanswered
            break;
        case Close:
            // A close payload shorter than two bytes records 1005, the standard code for no status
            // given.
            closeCode = payload.size() >= 2
                            ? ((static_cast<quint8>(payload.at(0)) << 8) | static_cast<quint8>(payload.at(1)))
                            : 1005;
            break;
        case Binary:
            binaryMessages.push_back(payload);
            break;
        // Text, pong and continuation frames are dropped. fin is not looked at, so each binary
        // fragment is kept as a message of its own.
        default:
            break;
        }
    }
}

} // namespace tn::test
