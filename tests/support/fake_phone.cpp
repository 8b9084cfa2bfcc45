/*
 * Acts as a phone talking to the server over a WebSocket. It sends encoded envelopes (text, ack,
 * server-info request) and decodes each binary message it receives into the envelopes and texts
 * lists. File transfers are assembled frame by frame per transfer id and answered as policy says,
 * and fileOrder lists transfers in the order their META frames came in. connectTo,
 * requestServerInfo and discover all block in waitFor until their condition holds or the timeout
 * runs out. discover sends one UDP probe and returns the first reply that parses as a JSON object.
 */
#include "support/fake_phone.h"

#include "core/ids.h"
#include "support/wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>

#include <chrono>

namespace tn::test {

FakePhone::FakePhone() = default;

FakePhone::~FakePhone()
{
    // Signals are disconnected before the abort, so the abort runs no handler on an object that is
    // being destroyed.
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
    }
}

bool FakePhone::connectTo(quint16 port, const QString& host, const QString& path, int timeoutMs, const QString& origin)
{
    // The earlier socket is silenced before it is replaced, so its disconnect is not counted.
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
    }
    // The origin is given to the socket at construction, to be sent with the handshake.
    socket_ = std::make_unique<QWebSocket>(origin);
    // context_ receives every connection made below, so replacing it ends the handlers of the last
    // session.
    context_ = std::make_unique<QObject>();
    // The incoming limits are raised to their maximum so that large messages from the server are
    // accepted.
    socket_->setMaxAllowedIncomingFrameSize(QWebSocket::maxIncomingFrameSize());
    socket_->setMaxAllowedIncomingMessageSize(QWebSocket::maxIncomingMessageSize());
    // Large enough that a test may send one oversize frame.
    socket_->setOutgoingFrameSize(1024 * 1024);
    // done lives on this stack frame, which is why the handlers that set it are removed before
    // returning.
    bool done = false;
    handshakeCompleted_ = false;
    QObject::connect(socket_.get(), &QWebSocket::connected, context_.get(), [this, &done] {
        done = true;
        handshakeCompleted_ = true;
    });
    QObject::connect(socket_.get(), &QWebSocket::disconnected, context_.get(), [this, &done] {
        done = true;
        ++disconnects_;
        closeCode_ = socket_->closeCode();
    });
    QObject::connect(socket_.get(), &QWebSocket::binaryMessageReceived, context_.get(),
                     [this](const QByteArray& bytes) { onBinary(bytes); });
    QObject::connect(socket_.get(), &QWebSocket::binaryFrameReceived, context_.get(),
                     [this](const QByteArray&, bool isLastFrame) {
                         // A message sent in 3 frames adds 3 to wsFrames and 2 to splitMessages.
                         ++wsFrames;
                         if (!isLastFrame) {
                             ++splitMessages;
                         }
                     });
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    socket_->open(url);
    // The wait ends when the socket connects or disconnects, or when the time runs out. The result
    // comes from the socket state, so a timeout returns false.
    waitFor([&] { return done; }, timeoutMs);
    // Later disconnections no longer touch the local flag.
    QObject::disconnect(socket_.get(), &QWebSocket::connected, context_.get(), nullptr);
    QObject::disconnect(socket_.get(), &QWebSocket::disconnected, context_.get(), nullptr);
    // From here on a disconnect is only counted, and its close code kept.
    QObject::connect(socket_.get(), &QWebSocket::disconnected, context_.get(), [this] {
        ++disconnects_;
        closeCode_ = socket_->closeCode();
    });
    return isConnected();
}

void FakePhone::close()
{
    if (socket_) {
        socket_->close();
    }
}

bool FakePhone::isConnected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void FakePhone::sendRaw(const QByteArray& bytes)
{
    if (socket_) {
        // Does nothing when no socket was ever opened.
        socket_->sendBinaryMessage(bytes);
    }
}

void FakePhone::sendEnvelope(const PbEnvelope& envelope)
{
    sendRaw(lan::encode(envelope));
}

void FakePhone::sendText(const QString& text)
{
    PbEnvelope envelope;
    envelope.set_version(1);
    envelope.set_packet_id(("msg_" + newUuidUpper()).toStdString());
    envelope.set_timestamp_ms(QDateTime::currentMSecsSinceEpoch());
    envelope.mutable_text()->set_utf8_text(text.toStdString());
    sendEnvelope(envelope);
}

void FakePhone::sendGetServerInfo(std::optional<quint32> version)
{
    PbEnvelope envelope;
    // Without a version the field is left unset, so a test can send an envelope that has none.
    if (version) {
        envelope.set_version(*version);
    }
    envelope.set_packet_id(newUuidUpper().toStdString());
    // This call sets the request field, empty, so the envelope carries that case.
    envelope.mutable_get_server_request();
    sendEnvelope(envelope);
}

void FakePhone::sendAck(const QString& refPacketId)
{
    PbEnvelope envelope;
    envelope.set_version(1);
    envelope.set_packet_id(newUuidUpper().toStdString());
    envelope.set_timestamp_ms(QDateTime::currentMSecsSinceEpoch());
    envelope.mutable_ack()->set_ref_packet_id(refPacketId.toStdString());
    sendEnvelope(envelope);
}

std::optional<PbEnvelope> FakePhone::requestServerInfo(int timeoutMs)
{
    // Only envelopes that arrive after the request are searched, so an earlier response does not
    // count.
    const size_t before = envelopes.size();
    sendGetServerInfo(1);
    std::optional<PbEnvelope> answer;
    waitFor(
        [&] {
            for (size_t i = before; i < envelopes.size(); ++i) {
                if (envelopes[i].has_get_server_response()) {
                    answer = envelopes[i];
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    // Returns nullopt when no response arrived before the timeout.
    return answer;
}

const FakePhone::ReceivedFile* FakePhone::lastFile() const
{
    if (fileOrder.isEmpty()) {
        return nullptr;
    }
    // Returns the transfer whose META came last, or nullptr when none has come.
    auto it = files.find(fileOrder.back());
    return it == files.end() ? nullptr : &it->second;
}

void FakePhone::onBinary(const QByteArray& bytes)
{
    // A timestamp is recorded for every message, including those that cannot be decoded.
    receivedAtNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
    auto envelope = lan::decode(bytes);
    if (!envelope) {
        ++nonDecodable;
        return;
    }
    if (envelope->has_text()) {
        texts << QString::fromStdString(envelope->text().utf8_text());
    }
    if (envelope->has_file()) {
        // The file frame is handled before its chunk is cleared, so the data is collected first.
        onFileFrame(*envelope, bytes.size());
    }
    if (discardData && envelope->has_file()) {
        // Only the stored copy loses its chunk. receivedBytes has already counted it.
        envelope->mutable_file()->clear_chunk();
    }
    envelopes.push_back(*envelope);
    if (onEnvelope) {
        // The reference points into envelopes and is valid only until the next message is added.
        onEnvelope(envelopes.back());
    }
}

void FakePhone::onFileFrame(const PbEnvelope& envelope, qint64 frameSize)
{
    const PbFileSession& frame = envelope.file();
    const QString transferId = QString::fromStdString(frame.transfer_id());
    ++fileFrames;
    // The entry is made by the first frame of any phase. A CHUNK arriving before META makes an
    // entry with no name, and fileOrder only gains transfers through META.
    ReceivedFile& file = files[transferId];
    file.transferId = transferId;
    file.frameByteSizes.push_back(frameSize);
    switch (frame.phase()) {
    case META:
        file.filename = QString::fromStdString(frame.filename());
        file.mimeType = QString::fromStdString(frame.mime_type());
        file.totalSize = frame.total_size_bytes();
        file.totalChunks = static_cast<qint64>(frame.total_chunks());
        file.chunkSize = frame.chunk_size();
        if (!fileOrder.contains(transferId)) {
            fileOrder << transferId;
        }
        break;
    case CHUNK:
        file.chunkIndexes.push_back(static_cast<qint64>(frame.chunk_index()));
        file.chunkSizes.push_back(frame.chunk_size());
        // Received bytes are counted even when discardData is set.
        file.receivedBytes += static_cast<qint64>(frame.chunk().size());
        if (!discardData) {
            file.data.append(frame.chunk().data(), static_cast<qsizetype>(frame.chunk().size()));
        }
        break;
    case COMPLETE:
        file.complete = true;
        if (!saveFolder.isEmpty() && !discardData) {
            // Only the base name of the file is used, and never one that climbs out of the folder.
            const QString name = QFileInfo(file.filename).fileName();
            if (!name.isEmpty() && name != QLatin1String("..") && name != QLatin1String(".")) {
                QDir().mkpath(saveFolder);
                QFile out(QDir(saveFolder).filePath(name));
                // If the file cannot be opened, nothing is written and savedPath stays empty.
                if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    out.write(file.data);
                    file.savedPath = out.fileName();
                }
            }
        }
        break;
    case CANCEL:
        // A cancel also skips beforeFileAnswer.
        file.cancelled = true;
        return; // never acknowledged
    default:
        break;
    }
    // The hook runs before the answer for every file frame except a cancel.
    if (beforeFileAnswer) {
        beforeFileAnswer(envelope);
    }
    switch (policy) {
    case FilePolicy::AutoAck:
        sendAck(QString::fromStdString(envelope.packet_id()));
        break;
    case FilePolicy::NeverAck:
        break;
    case FilePolicy::AckWrongId:
        // The ack refers to an id that is not the frame's, so no frame is acknowledged.
        sendAck(QStringLiteral("NOT-") + QString::fromStdString(envelope.packet_id()));
        break;
    case FilePolicy::CloseAfterFrames:
        // fileFrames counts frames across all transfers. With closeAfterFrames set to 3, the first
        // two frames are acked and the third closes the socket.
        if (fileFrames >= closeAfterFrames) {
            close();
        } else {
            sendAck(QString::fromStdString(envelope.packet_id()));
        }
        break;
    }
}

std::optional<QJsonObject> FakePhone::discover(quint16 port, int timeoutMs, const QByteArray& probe, const QString& host)
{
    QUdpSocket socket;
    // Binds to any free IPv4 port so replies can come back to it.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return std::nullopt;
    }
    // The probe is sent once and never repeated.
    socket.writeDatagram(probe, QHostAddress(host), port);
    std::optional<QJsonObject> reply;
    waitFor(
        [&] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                const QJsonDocument doc = QJsonDocument::fromJson(datagram.data());
                // Datagrams that are not a JSON object are skipped, and the wait goes on.
                if (doc.isObject()) {
                    reply = doc.object();
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return reply;
}

} // namespace tn::test
