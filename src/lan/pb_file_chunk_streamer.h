#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QFile;

namespace tn {

// Cuts a file into the META, CHUNK… and COMPLETE frames of one transfer to the phone. A file is never
// read whole: each chunk is one positioned read, and the file is opened only for the first chunk.
class PBFileChunkStreamer {
public:
    class Session {
    public:
        enum class Phase { Meta, Chunk, Complete, Finished };
        struct Frame {
            QByteArray bytes; // the encoded envelope
            QString packetId;
        };

        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // The next frame, none once the COMPLETE frame has been produced; an error when the file
        // cannot be opened, positioned or read.
        Result<std::optional<Frame>> nextFileEnvelope();
        // Closes the file; nothing more is produced.
        void close();

        const QString filePath;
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
        Session(QString path, QString transferId, quint32 version, int chunkSize, qint64 totalSize, QString mimeType);

        Phase phase_ = Phase::Meta;
        qint64 nextChunkIndex_ = 0;
        std::unique_ptr<QFile> file_;
    };

    explicit PBFileChunkStreamer(int chunkSize = 524288) : chunkSize_(chunkSize) {}
    int chunkSize() const { return chunkSize_; }

    // Reads the file's size (the file itself is opened later); fails when its attributes cannot be read.
    // Prints "格式 <mime>" to standard output.
    Result<std::shared_ptr<Session>> makeSession(const QString& path, const QString& transferId,
                                                 quint32 version = 1) const;

private:
    int chunkSize_;
};

} // namespace tn
