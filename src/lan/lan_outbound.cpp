/*
 * Sends texts and files to the phone over a LanTransport. A text is one frame. A file is a session
 * of frames from PBFileChunkStreamer, sent one at a time: each frame waits for an ack naming its
 * packet id, under an ack timeout, before advanceLocked yields the next, and the ack of the final
 * frame ends the transfer as Sent. Transfer state sits under mutex_, and outboundGeneration_ rises
 * with each text or file so queued writes of a superseded send are dropped. Each end of a transfer
 * goes through takeTransferLocked, and completions run later on the main thread via
 * completeOnMain.
 */
#include "lan/lan_outbound.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "lan/lan_envelopes.h"
#include "lan/log_categories.h"

namespace tn {

LanOutbound::LanOutbound(LanTransport& transport, LanOutboundConfig config)
    : transport_(transport)
    , config_(config)
    , streamer_(config_.chunkSize, config_.chunkReadHook)
{
}

namespace {

// A transfer that ends without its final ack is Unknown when the final frame was written, since
// the phone may hold the file, and Failed otherwise.
LanOutbound::FileResult endResult(bool lastWritten)
{
    return lastWritten ? LanOutbound::FileResult::Unknown : LanOutbound::FileResult::Failed;
}

} // namespace

LanOutbound::~LanOutbound()
{
    // A transfer still under way when the server goes: its caller hears back all the same.
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        taken = takeTransferLocked();
    }
    // The completion is posted after the lock is released.
    completeOnMain(std::move(taken.completion), endResult(taken.lastWritten));
}

template <typename Result>
void LanOutbound::completeOnMain(std::function<void(Result)> completion, std::type_identity_t<Result> result,
                                 const char* notification)
{
    // Nothing is posted when there is neither a callback nor a notification.
    if (!completion && !notification) {
        return;
    }
    // The notification is posted before the completion runs, both on the main thread. A completion
    // is therefore never invoked on the caller's thread or on the writer's thread.
    MainThread::post([completion = std::move(completion), result, notification] {
        if (notification) {
            NotificationCenter::defaultCenter().post(QString::fromLatin1(notification));
        }
        if (completion) {
            completion(result);
        }
    });
}

bool LanOutbound::isFileTransferActive() const
{
    std::lock_guard lock(mutex_);
    return isActiveLocked();
}

// Clears every field of a transfer and returns what its end needs: whether one was active, whether
// its final frame was written, its transfer id and its completion. Callers hold mutex_ and act on
// the result only after releasing it.
LanOutbound::Taken LanOutbound::takeTransferLocked()
{
    Taken taken;
    taken.active = isActiveLocked();
    // lastWritten counts only for an active transfer.
    taken.lastWritten = taken.active && lastWritten_;
    if (session_) {
        taken.transferId = session_->transferID;
        session_->close();
    } else if (transferID_) {
        taken.transferId = *transferID_;
    }
    session_.reset();
    inFlightPacketID_.reset();
    activeGeneration_.reset();
    transferID_.reset();
    lastWritten_ = false;
    keptForReplaced_ = false;
    // std::exchange leaves completion_ empty, so a second take returns no completion and no result
    // is reported twice.
    taken.completion = std::exchange(completion_, nullptr);
    return taken;
}

void LanOutbound::sendText(const QString& text, Completion completion)
{
    // Encoded before the lock is taken, so a failure is reported without touching the generation.
    const QByteArray bytes = lan::encode(lan::makeTextEnvelope(text));
    if (bytes.isEmpty()) {
        logError(LogCategory::WebSocket, QStringLiteral("消息序列化失败[text]：无法编码文本消息"));
        completeOnMain(std::move(completion), false);
        return;
    }
    quint64 generation = 0;
    bool busy = false;
    {
        // The busy test and the raise of the generation are one step, so no transfer can begin between.
        std::lock_guard lock(mutex_);
        busy = isActiveLocked();
        if (!busy) {
            // Each accepted text raises the generation, so an older text still queued is dropped
            // when its write comes up.
            generation = ++outboundGeneration_;
            latestIsText_ = true;
        }
    }
    if (busy) {
        logWarn(LogCategory::Pbf, QStringLiteral("已有文件传输未完成，忽略文本发送请求"));
        completeOnMain(std::move(completion), false, Notifications::TextSendRejectedDueToBusy);
        return;
    }
    sendEnvelope(bytes, generation, lan::kLabelText, std::move(completion));
}

void LanOutbound::sendFile(const FileHandle& file, FileCompletion completion)
{
    // A null handle yields an empty name, used only in the log; makeSession decides whether a
    // session can be made.
    const QString name = file ? file->fileName() : QString();
    {
        std::lock_guard lock(mutex_);
        if (isActiveLocked()) {
            logWarn(LogCategory::Pbf, QStringLiteral("已有文件传输未完成，拒绝新的文件发送请求：") + name);
            completeOnMain(std::move(completion), FileResult::Failed, Notifications::FileUploadRejectedDueToBusy);
            return;
        }
    }
    // A fresh UUID becomes the transfer id. The session is made outside the lock.
    auto made = streamer_.makeSession(file, newUuidUpper(), 1);
    if (!made.ok()) {
        logError(LogCategory::Pbf, QStringLiteral("分片失败：") + made.error().description);
        completeOnMain(std::move(completion), FileResult::Failed);
        return;
    }
    std::shared_ptr<PBFileChunkStreamer::Session> session = std::move(made).value();
    quint64 generation = 0;
    Taken cancelled;
    {
        std::lock_guard lock(mutex_);
        // Raising the generation also retires any text still queued.
        generation = ++outboundGeneration_;
        latestIsText_ = false;
        // Another sendFile may have begun between the busy test and here. It is taken over and
        // cancelled rather than run alongside.
        cancelled = takeTransferLocked();
        session_ = session;
        activeGeneration_ = generation;
        transferID_ = session->transferID;
        completion_ = std::move(completion);
    }
    if (!cancelled.transferId.isEmpty()) {
        logInfo(LogCategory::Pbf, QStringLiteral("已取消文件发送：发送文件"));
        sendCancelFrame(cancelled.transferId);
    }
    // Posted even when nothing was taken, since completeOnMain returns at once for an empty
    // completion.
    completeOnMain(std::move(cancelled.completion), FileResult::Failed);

    // With no phone connected, the transfer just recorded is taken back only if it is still this
    // one, since another send may have replaced it meanwhile.
    if (!transport_.hasActiveClient()) {
        logWarn(LogCategory::Pbf, QStringLiteral("sendFile 时 WS 未连接，立即返回失败"));
        Taken taken;
        {
            std::lock_guard lock(mutex_);
            if (activeGeneration_ == generation) {
                taken = takeTransferLocked();
            }
        }
        completeOnMain(std::move(taken.completion), FileResult::Failed);
        return;
    }
    sendFirstPacket();
}

void LanOutbound::sendFirstPacket()
{
    if (!transport_.hasActiveClient()) {
        // The socket closed just now: end the transfer here rather than leave it recorded.
        Taken taken;
        {
            std::lock_guard lock(mutex_);
            taken = takeTransferLocked();
        }
        completeOnMain(std::move(taken.completion), FileResult::Failed);
        return;
    }
    Advance advance;
    {
        std::lock_guard lock(mutex_);
        // FirstPacket proceeds only when no packet is in flight.
        advance = advanceLocked(AdvanceKind::FirstPacket, {});
    }
    // produce posts any completion advanceLocked took and then builds the frame. nullopt means
    // there is nothing to send now.
    const std::optional<PendingFilePacket> packet = produce(std::move(advance));
    if (packet) {
        logInfo(LogCategory::Pbf, QStringLiteral("发送首包 packetID: ") + packet->packetID);
        sendFilePacket(*packet, lan::kLabelFileFirst);
    }
}

// Chooses the next step under the lock without building any frame. FirstPacket needs no packet in
// flight. Ack needs a packet in flight whose id equals refPacketId. Otherwise it returns an empty
// Advance. When session_->advance yields nothing, the final frame was acknowledged and the
// transfer ends as Sent.
LanOutbound::Advance LanOutbound::advanceLocked(AdvanceKind kind, const QString& refPacketId)
{
    Advance out;
    if (!session_) {
        return out;
    }
    // The equality rejects a first packet while one is in flight, and an ack while none is.
    if ((kind == AdvanceKind::FirstPacket) == inFlightPacketID_.has_value()) {
        return out;
    }
    // A session without a generation is cleared, and its completion is handed to produce to
    // report.
    if (!activeGeneration_) {
        Taken taken = takeTransferLocked();
        out.completion = std::move(taken.completion);
        return out;
    }
    // An ack for any other packet id, such as a late ack for an earlier frame, is ignored.
    if (kind == AdvanceKind::Ack && refPacketId != *inFlightPacketID_) {
        return out;
    }
    if (std::optional<PBFileChunkStreamer::Session::Step> step = session_->advance()) {
        // The new packet becomes the one in flight before its frame exists, so a stale ack cannot
        // move the transfer on.
        inFlightPacketID_ = step->packetId;
        out.session = session_;
        out.step = std::move(step);
        out.generation = *activeGeneration_;
        return out;
    }
    // The COMPLETE frame was acknowledged.
    Taken taken = takeTransferLocked();
    out.completion = std::move(taken.completion);
    out.result = FileResult::Sent;
    return out;
}

std::optional<LanOutbound::PendingFilePacket> LanOutbound::produce(Advance advance)
{
    completeOnMain(std::move(advance.completion), advance.result);
    if (!advance.step) {
        return std::nullopt;
    }
    // Made with no lock held: a chunk is read from the file here.
    const auto frame = advance.session->frame(*advance.step);
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        // Checked again after the read. A timeout, cancel or replacement handled meanwhile clears
        // or changes the in-flight id.
        const bool current = inFlightPacketID_ == advance.step->packetId;
        if (frame && current) {
            return PendingFilePacket{frame->bytes, frame->packetId, advance.generation,
                                     advance.step->phase == PBFileChunkStreamer::Session::Phase::Complete};
        }
        if (frame || !current) {
            return std::nullopt; // the transfer ended while its frame was being made
        }
        // Only a read failure on a transfer that is still current reaches this point.
        taken = takeTransferLocked();
    }
    logError(LogCategory::Pbf, QStringLiteral("读取分片失败：%1，文件发送失败").arg(frame.error().description));
    // The phone drops what it has of the file rather than wait for the rest.
    sendCancelFrame(taken.transferId);
    completeOnMain(std::move(taken.completion), FileResult::Failed);
    return std::nullopt;
}

// Compares an ack's id with the in-flight packet without advancing anything.
bool LanOutbound::awaitsAck(const QString& refPacketId) const
{
    std::lock_guard lock(mutex_);
    return inFlightPacketID_ && *inFlightPacketID_ == refPacketId;
}

// Returns the frame to send after this ack, if any. It is nullopt when the ack was stale, the
// transfer just ended or the chunk read failed.
std::optional<LanOutbound::PendingFilePacket> LanOutbound::handleAck(const QString& refPacketId)
{
    Advance advance;
    {
        std::lock_guard lock(mutex_);
        advance = advanceLocked(AdvanceKind::Ack, refPacketId);
    }
    return produce(std::move(advance));
}

void LanOutbound::sendFilePacket(const PendingFilePacket& packet, const QString& label)
{
    // Callbacks hold a weak pointer, so a LanOutbound destroyed before the write runs is not
    // touched. This needs the object to be owned by a shared_ptr; otherwise the weak pointer is
    // empty and the callbacks do nothing.
    std::weak_ptr<LanOutbound> weak = weak_from_this();
    std::function<void(bool)> afterWrite;
    if (packet.last) {
        // Noted on the event loop itself, so that a replacement or close handled there next sees it.
        afterWrite = [weak, id = packet.packetID](bool written) {
            auto self = weak.lock();
            if (!self || !written) {
                return;
            }
            std::lock_guard lock(self->mutex_);
            // Recorded only while that packet is still in flight, so a write that lands after the
            // transfer ended changes nothing.
            if (self->inFlightPacketID_ == id) {
                self->lastWritten_ = true;
            }
        };
    }
    dispatchEnvelope(packet.payload, packet.generation, label, std::move(afterWrite), [weak, packet](bool ok) {
        if (auto self = weak.lock()) {
            self->onPacketWritten(packet, ok);
        }
    });
}

void LanOutbound::onPacketWritten(const PendingFilePacket& packet, bool ok)
{
    if (ok) {
        std::weak_ptr<LanOutbound> weak = weak_from_this();
        const QString id = packet.packetID;
        // The ack timer starts only after a successful write, so ackTimeout counts from then.
        transport_.schedule(config_.ackTimeout, [weak, id] {
            if (auto self = weak.lock()) {
                self->onAckTimeout(id);
            }
        });
        return;
    }
    // The frame never reached the phone: the transfer ends now, and its caller takes the cloud road.
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        // Only the transfer that sent this packet ends here; a newer one with another generation
        // is left alone.
        if (activeGeneration_ == packet.generation) {
            taken = takeTransferLocked();
        }
    }
    completeOnMain(std::move(taken.completion), FileResult::Failed);
}

void LanOutbound::onAckTimeout(const QString& packetId)
{
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        // An ack that arrived in time has moved inFlightPacketID_ on, so the timer finds another
        // id and returns.
        if (!inFlightPacketID_ || *inFlightPacketID_ != packetId) {
            return;
        }
        taken = takeTransferLocked();
    }
    logWarn(LogCategory::Pbf, QStringLiteral("%1 秒未收到文件分片确认，已重置未完成的文件传输状态")
                           .arg(config_.ackTimeout.count() / 1000));
    sendCancelFrame(taken.transferId);
    completeOnMain(std::move(taken.completion), FileResult::Failed);
}

void LanOutbound::sendCancelFrame(const QString& transferId)
{
    // With no transfer id taken there is nothing to cancel.
    if (transferId.isEmpty()) {
        return;
    }
    const QByteArray bytes = lan::encode(lan::makeCancelEnvelope(transferId));
    if (bytes.isEmpty()) {
        return;
    }
    // No generation is given, so a cancel is never dropped as stale, and it has no completion.
    sendEnvelope(bytes, std::nullopt, lan::kLabelFileCancel, nullptr);
}

void LanOutbound::sendEnvelope(const QByteArray& bytes, std::optional<quint64> generation, const QString& label,
                               Completion completion)
{
    dispatchEnvelope(bytes, generation, label, nullptr, std::move(completion));
}

void LanOutbound::dispatchEnvelope(const QByteArray& bytes, std::optional<quint64> generation, const QString& label,
                                   std::function<void(bool)> afterWrite, Completion completion)
{
    // Checked before queuing. The queued task also checks, because write is null when the socket
    // is gone by then.
    if (!transport_.hasActiveClient()) {
        completeOnMain(std::move(completion), false);
        return;
    }
    // Only frames labelled first packet or chunk wait filePacing before writing; everything else
    // goes with no delay.
    const bool paced = label == lan::kLabelFileFirst || label == lan::kLabelFileChunk;
    std::weak_ptr<LanOutbound> weak = weak_from_this();
    transport_.dispatch(paced ? config_.filePacing : Ms{0},
                        [weak, bytes, generation, label, afterWrite = std::move(afterWrite),
                         completion = std::move(completion)](const LanTransport::WriteFn& write) {
                            auto self = weak.lock();
                            // A missing object or a null write reports false.
                            if (!self || !write) {
                                completeOnMain(completion, false);
                                return;
                            }
                            if (generation) {
                                quint64 current = 0;
                                bool latestIsText = false;
                                {
                                    std::lock_guard lock(self->mutex_);
                                    current = self->outboundGeneration_;
                                    latestIsText = self->latestIsText_;
                                }
                                // Example: text A is queued with generation 4, then text B takes
                                // 5. When A's write comes up, 4 ≠ 5, so A is dropped and reported
                                // as delivered.
                                if (*generation != current) {
                                    logInfo(LogCategory::Pbf, QStringLiteral("忽略已过期的%1发送(generation=%2)")
                                                           .arg(label.isEmpty() ? QStringLiteral("消息") : label)
                                                           .arg(*generation));
                                    // A text overtaken by a newer text counts as delivered: only the latest
                                    // text goes out, and the older one must not follow by the cloud.
                                    completeOnMain(completion, label == lan::kLabelText && latestIsText);
                                    return;
                                }
                            }
                            // afterWrite runs right after the write on the transport's thread,
                            // before the completion is posted.
                            const bool written = write(bytes);
                            if (afterWrite) {
                                afterWrite(written);
                            }
                            completeOnMain(completion, written);
                        });
}

// Handles a new client replacing the phone. If the final frame was already written, the transfer
// is kept once and its id returned, so the old client's ack can still finish it. Otherwise, or on
// a second replacement, the transfer is reset now.
std::optional<QString> LanOutbound::clientReplaced(const QString& reason)
{
    std::optional<QString> kept;
    {
        std::lock_guard lock(mutex_);
        // keptForReplaced_ allows the keep only once per transfer.
        if (lastWritten_ && session_ && !keptForReplaced_) {
            keptForReplaced_ = true;
            kept = session_->transferID;
        }
    }
    if (kept) {
        logInfo(LogCategory::Pbf, reason + QStringLiteral("，等待原客户端确认文件最后一帧"));
        return kept;
    }
    resetFileTransferState(reason);
    return std::nullopt;
}

void LanOutbound::resetFileTransferState(const QString& reason, const QString& transferId)
{
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        // The id to compare: the session's, else the recorded id, else empty.
        const QString current = session_ ? session_->transferID : transferID_.value_or(QString());
        // With no transferId, a transfer kept for a replaced client is left alone. With a
        // transferId, only the transfer of that id is reset.
        if (transferId.isEmpty() ? keptForReplaced_ : transferId != current) {
            return;
        }
        taken = takeTransferLocked();
    }
    // When nothing was active, this returns without a log or a completion call.
    if (!taken.active) {
        return;
    }
    if (taken.lastWritten) {
        // The phone may have stored the file and not yet said so: the result cannot be known here.
        logWarn(LogCategory::Pbf, reason + QStringLiteral("，文件已发完但未收到确认，发送结果未知"));
    } else {
        logWarn(LogCategory::Pbf, reason + QStringLiteral("，已重置未完成的文件传输状态"));
    }
    // Unknown when the final frame was written, Failed otherwise, posted to the main thread.
    completeOnMain(std::move(taken.completion), endResult(taken.lastWritten));
}

} // namespace tn
