#pragma once

#include "core/durations.h"
#include "lan/pb_file_chunk_streamer.h"
#include "lan/phone_link.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tn {

// What the outbound path needs of the server: whether a client is connected, and a way to write on
// that client's socket from the server's event loop.
class LanTransport {
public:
    // Writes one binary message; true when the socket took all of it.
    using WriteFn = std::function<bool(const QByteArray&)>;
    virtual ~LanTransport() = default;
    // A current client whose channel is open (reads the server's "tarnovelle.ws.state").
    virtual bool hasActiveClient() = 0;
    // Takes the current client now and runs guardedSend on the server's event loop after delay, with a
    // writer for that client's socket, or with an empty writer when that socket is by then closed or no
    // longer the current client.
    virtual void dispatch(Ms delay, std::function<void(const WriteFn&)> guardedSend) = 0;
    // Runs fn on the server's event loop after delay.
    virtual void schedule(Ms delay, std::function<void()> fn) = 0;
};

struct LanOutboundConfig {
    int chunkSize = 524288;
    Ms filePacing{5};
    // How long a file frame may wait for its acknowledgement before the transfer is given up.
    Ms ackTimeout{30000};
    // Runs just before each chunk is read, on the reading thread; empty in the application.
    PBFileChunkStreamer::ChunkReadHook chunkReadHook;
};

// The desktop-to-phone direction of the LAN link: texts as one envelope, files as META, CHUNK… and
// COMPLETE frames sent stop-and-wait on the phone's acknowledgements, one file at a time.
//
// The transfer state and the outbound generation are guarded by one mutex ("tarnovelle.ws.fileSend"),
// which is never held while the file is read: the main thread takes it, and must never wait for a read.
// The caller's completion belongs to the transfer it came with: whoever ends a transfer takes the
// completion with it, so every completion is called exactly once, always on the main thread. The caller
// reports the outcome ("fileUploadSucceeded" / "fileUploadFailed"); only a refusal while busy is
// announced here ("textSendRejectedDueToBusy", "fileUploadRejectedDueToBusy").
//
// A file ends Sent when the phone acknowledged its COMPLETE frame, Unknown when that frame was written
// but the connection ended before its acknowledgement (the phone may hold the file, or not), and Failed
// otherwise. A chunk that cannot be read whole ends the transfer Failed and tells the phone to drop it
// (CANCEL); the phone never gets COMPLETE for a file that was cut.
class LanOutbound : public std::enable_shared_from_this<LanOutbound> {
public:
    using Completion = std::function<void(bool)>;
    using FileResult = PhoneLink::FileResult;
    using FileCompletion = PhoneLink::FileCompletion;

    struct PendingFilePacket {
        QByteArray payload;
        QString packetID;
        quint64 generation = 0;
        bool last = false; // the COMPLETE frame
    };

    LanOutbound(LanTransport& transport, LanOutboundConfig config = {});
    ~LanOutbound();

    // Main thread. The completion: true when the text was written to the socket, or when a newer text
    // overtook it before it was written (only the latest text goes out); false otherwise.
    void sendText(const QString& text, Completion completion);
    // Main thread. The completion: Sent once the phone has acknowledged the COMPLETE frame. The file is
    // read through its handle alone.
    void sendFile(const FileHandle& file, FileCompletion completion);

    // Any thread (never from inside this class's own lock).
    bool isFileTransferActive() const;

    // Any thread: refPacketId is the file frame that awaits its acknowledgement.
    bool awaitsAck(const QString& refPacketId) const;
    // An acknowledgement from the phone; returns the next file frame to send, if any.
    std::optional<PendingFilePacket> handleAck(const QString& refPacketId);
    // Sends a frame returned by handleAck, with its pacing and acknowledgement time-out.
    void sendFilePacket(const PendingFilePacket& packet, const QString& label);

    // The one path to the socket. A send whose generation was overtaken before it reached the socket
    // is dropped.
    void sendEnvelope(const QByteArray& bytes, std::optional<quint64> generation, const QString& label,
                      Completion completion);

    // A new phone replaced the current one. A transfer whose COMPLETE frame was written is kept: its
    // acknowledgement can still come from the replaced phone while that connection finishes its close,
    // and its transfer id is returned. Any other transfer is reset with reason.
    std::optional<QString> clientReplaced(const QString& reason);
    // The phone's socket closed or was closed: an unfinished transfer ends, Unknown when its COMPLETE
    // frame was written, else Failed. A transfer kept for a replaced phone is ended only by naming it
    // (transferId), when that phone's connection has ended.
    void resetFileTransferState(const QString& reason, const QString& transferId = {});

private:
    struct Taken {
        QString transferId;
        FileCompletion completion;
        bool active = false;
        bool lastWritten = false; // its COMPLETE frame was written
    };
    // What an advance decided under the lock: the frame to make (with no lock held, as it may read the
    // file), or the completion of a transfer that ended.
    struct Advance {
        std::shared_ptr<PBFileChunkStreamer::Session> session;
        std::optional<PBFileChunkStreamer::Session::Step> step;
        quint64 generation = 0;
        FileCompletion completion;
        FileResult result = FileResult::Failed;
    };
    enum class AdvanceKind { FirstPacket, Ack };

    Taken takeTransferLocked();
    Advance advanceLocked(AdvanceKind kind, const QString& refPacketId);
    // Without the lock: delivers the completion, makes the frame; a frame that cannot be read ends its
    // transfer.
    std::optional<PendingFilePacket> produce(Advance advance);
    void sendCancelFrame(const QString& transferId);
    // sendEnvelope, with afterWrite run on the server's event loop right after the write (true: written).
    void dispatchEnvelope(const QByteArray& bytes, std::optional<quint64> generation, const QString& label,
                          std::function<void(bool)> afterWrite, Completion completion);
    void sendFirstPacket();
    void onPacketWritten(const PendingFilePacket& packet, bool ok);
    void onAckTimeout(const QString& packetId);
    bool isActiveLocked() const { return session_ || inFlightPacketID_; }

    template <typename Result>
    static void completeOnMain(std::function<void(Result)> completion, std::type_identity_t<Result> result,
                               const char* notification = nullptr);

    LanTransport& transport_;
    const LanOutboundConfig config_;
    const PBFileChunkStreamer streamer_;

    mutable std::mutex mutex_; // "tarnovelle.ws.fileSend"
    std::shared_ptr<PBFileChunkStreamer::Session> session_;
    std::optional<QString> inFlightPacketID_;
    quint64 outboundGeneration_ = 0;
    bool latestIsText_ = false;
    std::optional<quint64> activeGeneration_;
    std::optional<QString> transferID_;
    FileCompletion completion_;
    bool lastWritten_ = false; // the COMPLETE frame of the transfer under way was written
    bool keptForReplaced_ = false; // the transfer waits for a replaced phone's acknowledgement
};

} // namespace tn
