#include "lan/pb_file_chunk_streamer.h"

#include "core/ids.h"
#include "lan/lan_envelopes.h"
#include "lan/mime_types.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace tn {

namespace {

AppError fileError(const QFile& file)
{
    return AppError::make(QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(file.error()), file.errorString());
}

} // namespace

PBFileChunkStreamer::Session::Session(QString path, QString transferId, quint32 v, int chunk, qint64 size, QString mime)
    : filePath(std::move(path))
    , transferID(std::move(transferId))
    , version(v)
    , chunkSize(chunk)
    , totalSize(size)
    , totalChunks(std::max<qint64>(1, (size + chunk - 1) / chunk))
    , mimeType(std::move(mime))
{
}

PBFileChunkStreamer::Session::~Session() = default;

void PBFileChunkStreamer::Session::close()
{
    if (file_) {
        file_->close();
        file_.reset();
    }
    phase_ = Phase::Finished;
}

Result<std::optional<PBFileChunkStreamer::Session::Frame>> PBFileChunkStreamer::Session::nextFileEnvelope()
{
    PbEnvelope envelope;
    envelope.set_version(version);
    envelope.set_packet_id(lan::toStd(newUuidUpper()));
    envelope.set_timestamp_ms(nowMs());
    PbFileSession* frame = envelope.mutable_file();
    frame->set_transfer_id(lan::toStd(transferID));

    if (phase_ == Phase::Chunk && nextChunkIndex_ >= totalChunks) {
        phase_ = Phase::Complete;
    }
    switch (phase_) {
    case Phase::Meta:
        frame->set_phase(META);
        frame->set_filename(lan::toStd(QFileInfo(filePath).fileName()));
        frame->set_total_size_bytes(totalSize);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_chunk_size(static_cast<quint32>(chunkSize));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        phase_ = Phase::Chunk;
        break;
    case Phase::Chunk: {
        if (!file_) {
            auto file = std::make_unique<QFile>(filePath);
            if (!file->open(QIODevice::ReadOnly)) {
                return fileError(*file);
            }
            file_ = std::move(file);
        }
        if (!file_->seek(nextChunkIndex_ * chunkSize)) {
            return fileError(*file_);
        }
        std::string chunk(static_cast<size_t>(chunkSize), '\0');
        const qint64 got = file_->read(chunk.data(), chunkSize);
        if (got < 0) {
            return fileError(*file_);
        }
        chunk.resize(static_cast<size_t>(got));
        frame->set_phase(CHUNK);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_chunk(std::move(chunk));
        frame->set_chunk_index(static_cast<quint64>(nextChunkIndex_));
        frame->set_chunk_size(static_cast<quint32>(chunkSize));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        ++nextChunkIndex_;
        break;
    }
    case Phase::Complete:
        frame->set_phase(COMPLETE);
        frame->set_total_size_bytes(totalSize);
        frame->set_mime_type(lan::toStd(mimeType));
        frame->set_total_chunks(static_cast<quint64>(totalChunks));
        close();
        break;
    case Phase::Finished:
        return std::optional<Frame>{};
    }
    Frame out{lan::encode(envelope), QString::fromStdString(envelope.packet_id())};
    if (out.bytes.isEmpty()) {
        return AppError::make(QStringLiteral("PBF"), -1, QStringLiteral("无法编码文件分片"));
    }
    return std::optional<Frame>(std::move(out));
}

Result<std::shared_ptr<PBFileChunkStreamer::Session>> PBFileChunkStreamer::makeSession(const QString& path,
                                                                                      const QString& transferId,
                                                                                      quint32 version) const
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return AppError::fromErrno(errno, path);
    }
    const QString mime = mimeTypeForFileExtension(path);
    std::printf("格式 %s\n", mime.toUtf8().constData());
    std::fflush(stdout);
    return std::shared_ptr<Session>(new Session(path, transferId, version, chunkSize_, static_cast<qint64>(st.st_size), mime));
}

} // namespace tn
