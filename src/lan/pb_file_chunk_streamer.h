#pragma once

#include "core/app_error.h"
#include "core/opened_file.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tn {

// Cuts a file into the META, CHUNK… and COMPLETE frames of one transfer to the phone. The file comes
// open: it is never opened again by its name, and never read whole (each chunk is one positioned read).
// A file is sent as it was when it was opened: a chunk that reads short (the file was cut meanwhile)
// is an error, never a shorter chunk.
class PBFileChunkStreamer {
public:
    // Called on the thread that reads a chunk, just before the read, with the chunk's index (a test
    // holds a read here).
    using ChunkReadHook = std::function<void(qint64 chunkIndex)>;

    class Session {
    public:
        enum class Phase { Meta, Chunk, Complete, Finished };
        struct Frame {
            QByteArray bytes; // the encoded envelope
            QString packetId;
        };
        // Which frame comes next: decided without reading anything, so that the decision can be made
        // under a lock and the read outside it.
        struct Step {
            Phase phase = Phase::Finished;
            qint64 chunkIndex = 0;
            QString packetId;
        };

        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // The next frame's step, none once the COMPLETE frame has been produced. No I/O.
        std::optional<Step> advance();
        // The frame of a step: a CHUNK reads its bytes from the file. Const and safe on any thread, also
        // after close(); an error when the file cannot be read, reads fewer bytes than its size at the
        // open promised, or the frame cannot be encoded.
        Result<Frame> frame(const Step& step) const;
        // Nothing more is produced.
        void close();

        const FileHandle file;
        const QString filePath; // the name it was opened by
        const QString transferID;
        const quint32 version;
        const int chunkSize;
        const qint64 totalSize;
        const qint64 totalChunks;
        const QString mimeType;
        Phase phase() const { return phase_; }
        qint64 nextChunkIndex() const { return nextChunkIndex_; }

    private:
        friend class PBFileChunkStreamer;
        Session(FileHandle file, QString transferId, quint32 version, int chunkSize, QString mimeType,
                ChunkReadHook readHook);

        const ChunkReadHook readHook_;

        Phase phase_ = Phase::Meta;
        qint64 nextChunkIndex_ = 0;
    };

    explicit PBFileChunkStreamer(int chunkSize = 524288, ChunkReadHook readHook = {})
        : chunkSize_(chunkSize)
        , readHook_(std::move(readHook))
    {
    }
    int chunkSize() const { return chunkSize_; }

    // A session of the open file, of the size it had when it was opened; fails without a file. Prints
    // "格式 <mime>" to standard output.
    Result<std::shared_ptr<Session>> makeSession(const FileHandle& file, const QString& transferId,
                                                 quint32 version = 1) const;

private:
    int chunkSize_;
    ChunkReadHook readHook_;
};

} // namespace tn
