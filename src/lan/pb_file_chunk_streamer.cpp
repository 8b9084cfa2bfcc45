/*
 * Builds the frames of one file transfer to the phone. makeSession wraps an already open file with
 * its MIME type and chunk count; advance then picks the next step without any I/O, and frame
 * encodes that step, doing the positioned read only for a CHUNK. A caller can call advance under
 * its own lock and frame outside it. The steps run Meta, then each Chunk until nextChunkIndex
 * reaches totalChunks, then Complete, which closes the session.
 */
#include "lan/pb_file_chunk_streamer.h"

#include "core/ids.h"
#include "lan/lan_envelopes.h"
#include "lan/mime_types.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tn {

// totalChunks is a ceiling division with a floor of one: 1,000,000 bytes at 524288 gives 2 chunks,
// and an empty file still gets 1 chunk, read as zero bytes.
PBFileChunkStreamer::Session::Session(FileHandle f, QString transferId, quint32 v, int chunk, QString mime,
                                      ChunkReadHook readHook)
    : file(std::move(f))
    , filePath(file->path())
    , transferID(std::move(transferId))
    , version(v)
    , chunkSize(chunk)
    , totalSize(file->size())
    , totalChunks(std::max<qint64>(1, (totalSize + chunk - 1) / chunk))
    , mimeType(std::move(mime))
    , readHook_(std::move(readHook))
{
}

PBFileChunkStreamer::Session::~Session() = default;

void PBFileChunkStreamer::Session::close()
{
    phase_ = Phase::Finished;
}

std::optional<PBFileChunkStreamer::Session::Step> PBFileChunkStreamer::Session::advance()
{
    // This is checked before the step is built, so the call after the last chunk yields Complete
    // rather than a chunk past the end. With 2 chunks the calls give Meta, Chunk 0, Chunk 1,
    // Complete, then none.
    if (phase_ == Phase::Chunk && nextChunkIndex_ >= totalChunks) {
        phase_ = Phase::Complete;
    }
    // Every step, Complete included, carries a new packet id, which the phone's acknowledgement
    // refers back to.
    Step step{phase_, 0, newUuidUpper()};
    switch (phase_) {
    case Phase::Meta:
        phase_ = Phase::Chunk;
        break;
    case Phase::Chunk:
        step.chunkIndex = nextChunkIndex_++;
        break;
    case Phase::Complete:
        // Finished is set here, so the next advance returns none.
        close();
        break;
    case Phase::Finished:
        return std::nullopt;
    }
    return step;
}

Result<PBFileChunkStreamer::Session::Frame> PBFileChunkStreamer::Session::frame(const Step& step) const
{
    PbEnvelope envelope;
    envelope.set_version(version);
    envelope.set_packet_id(lan::toStd(step.packetId));
    envelope.set_timestamp_ms(nowMs());
    PbFileSession* frame = envelope.mutable_file();
    frame->set_transfer_id(lan::toStd(transferID));

    switch (step.phase) {
    case Phase::Meta:
        frame->set_phase(META);
        frame->set_filename(lan::toStd(file->fileName()));
        frame->set_total_size_bytes(totalSize);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_chunk_size(static_cast<quint32>(chunkSize));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        break;
    case Phase::Chunk: {
        // Within the size the file had when it was opened: a file that grew since sends what it held.
        const qint64 offset = step.chunkIndex * chunkSize;
        // For the last chunk of 1,000,000 bytes, the offset is 524288 and the length is 475712.
        // The clamp at zero keeps an index past the end from asking for a negative length.
        const qint64 length = std::clamp<qint64>(totalSize - offset, 0, chunkSize);
        std::string chunk(static_cast<size_t>(length), '\0');
        if (readHook_) {
            // The hook runs on whatever thread calls frame, before the read.
            readHook_(step.chunkIndex);
        }
        const qint64 got = file->readAt(chunk.data(), offset, length);
        // A negative count is a read failure, reported with errno.
        if (got < 0) {
            return AppError::fromErrno(errno, file->fileName());
        }
        if (got < length) {
            // The file was cut after it was opened: what the phone was promised can no longer be sent.
            return AppError::make(QStringLiteral("PBF"), -11,
                                  QStringLiteral("%1: 分片读取大小不符 chunk=%2 expected=%3 got=%4")
                                      .arg(file->fileName())
                                      .arg(step.chunkIndex)
                                      .arg(length)
                                      .arg(got));
        }
        frame->set_phase(CHUNK);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_chunk(std::move(chunk));
        frame->set_chunk_index(static_cast<quint64>(step.chunkIndex));
        frame->set_chunk_size(static_cast<quint32>(chunkSize));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        break;
    }
    case Phase::Complete:
        frame->set_phase(COMPLETE);
        frame->set_total_size_bytes(totalSize);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        break;
    case Phase::Finished:
        return AppError::make(QStringLiteral("PBF"), -1, QStringLiteral("文件分片已结束"));
    }
    Frame out{lan::encode(envelope), step.packetId};
    // An encoding failure shows up only as empty bytes, so it is checked here.
    if (out.bytes.isEmpty()) {
        return AppError::make(QStringLiteral("PBF"), -1, QStringLiteral("无法编码文件分片"));
    }
    return out;
}

Result<std::shared_ptr<PBFileChunkStreamer::Session>> PBFileChunkStreamer::makeSession(const FileHandle& file,
                                                                                      const QString& transferId,
                                                                                      quint32 version) const
{
    if (!file) {
        return AppError::make(QStringLiteral("PBF"), -1, QStringLiteral("没有可发送的文件"));
    }
    const QString mime = mimeTypeForFileExtension(file->path());
    std::printf("格式 %s\n", mime.toUtf8().constData());
    std::fflush(stdout);
    // new is used because the Session constructor is private and reachable only through the friend
    // declaration.
    return std::shared_ptr<Session>(new Session(file, transferId, version, chunkSize_, mime, readHook_));
}

} // namespace tn
