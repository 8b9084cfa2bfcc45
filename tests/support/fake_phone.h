#pragma once

#include "lan/lan_envelopes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace tn::test {

// The phone's side of the LAN link over a real QWebSocket: discovery probe, get-server-info, text, and
// the acknowledged file receive with a choice of policies. Used by tests, the benchmark and phone-sim.
// Lives on the thread that creates it (the main thread in tests); drive it by running the event loop.
class FakePhone {
public:
    enum class FilePolicy {
        AutoAck,         // acknowledge every file frame
        NeverAck,        // acknowledge nothing
        AckWrongId,      // acknowledge with an id that matches no frame
        CloseAfterFrames // close the socket on the n-th file frame (closeAfterFrames), unacknowledged
    };

    struct ReceivedFile {
        QString transferId;
        QString filename;
        QString mimeType;
        qint64 totalSize = -1;
        qint64 totalChunks = -1;
        qint64 chunkSize = -1;
        QByteArray data;            // reassembled bytes (empty when discardData)
        qint64 receivedBytes = 0;
        std::vector<qint64> chunkIndexes;
        std::vector<qint64> chunkSizes;      // chunk_size field of each CHUNK frame
        std::vector<qint64> frameByteSizes;  // encoded size of each file frame as received
        bool complete = false;
        bool cancelled = false;
        QString savedPath;
    };

    FakePhone();
    ~FakePhone();
    FakePhone(const FakePhone&) = delete;
    FakePhone& operator=(const FakePhone&) = delete;

    // Opens ws://host:port/path and waits for the outcome. origin: sends an Origin header when set.
    bool connectTo(quint16 port, const QString& host = QStringLiteral("127.0.0.1"), const QString& path = QStringLiteral("/ws"),
                   int timeoutMs = 5000, const QString& origin = {});
    void close();
    bool isConnected() const;
    // The last connectTo completed the handshake (the desktop may have closed the socket since).
    bool handshakeCompleted() const { return handshakeCompleted_; }
    // Disconnections seen since creation, and the close code of the last one.
    int disconnectCount() const { return disconnects_; }
    int closeCode() const { return closeCode_; }

    void sendEnvelope(const PbEnvelope& envelope);
    void sendRaw(const QByteArray& bytes);
    void sendText(const QString& text);
    // version: none sends the request without a version field.
    void sendGetServerInfo(std::optional<quint32> version = 1u);
    void sendAck(const QString& refPacketId);
    // Sends a request and waits for the answer.
    std::optional<PbEnvelope> requestServerInfo(int timeoutMs = 5000);

    // Every envelope received, in order, and the texts among them.
    std::vector<PbEnvelope> envelopes;
    QStringList texts;
    int nonDecodable = 0;
    // Files by transfer id, and their ids in the order their META frames came.
    std::map<QString, ReceivedFile> files;
    QStringList fileOrder;
    int fileFrames = 0;
    // WebSocket frames received, and messages that came in more than one frame.
    int wsFrames = 0;
    int splitMessages = 0;
    // Receive times of the envelopes (steady clock, nanoseconds), in order.
    std::vector<qint64> receivedAtNs;

    FilePolicy policy = FilePolicy::AutoAck;
    int closeAfterFrames = 0;
    // Keep only counts, not the bytes (the benchmark's 256 MiB).
    bool discardData = false;
    // Completed files are written here when set (phone-sim).
    QString saveFolder;
    // Called for each envelope after it has been recorded.
    std::function<void(const PbEnvelope&)> onEnvelope;
    // Called for each file frame before the policy answers it (before its acknowledgement goes out).
    std::function<void(const PbEnvelope&)> beforeFileAnswer;

    const ReceivedFile* lastFile() const;

    // One UDP discovery probe to host:port; the reply's JSON object, or none within the time-out.
    static std::optional<QJsonObject> discover(quint16 port, int timeoutMs = 2000,
                                               const QByteArray& probe = "TARNOVELLE_DISCOVER_V1",
                                               const QString& host = QStringLiteral("127.0.0.1"));

private:
    void onBinary(const QByteArray& bytes);
    void onFileFrame(const PbEnvelope& envelope, qint64 frameSize);

    std::unique_ptr<QWebSocket> socket_;
    std::unique_ptr<QObject> context_;
    int disconnects_ = 0;
    bool handshakeCompleted_ = false;
    int closeCode_ = 0;
};

} // namespace tn::test
