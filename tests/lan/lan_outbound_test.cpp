// The outbound path on its own, over a scripted transport: frames, stop-and-wait, busy refusals,
// generations, resets, time-outs, and that every completion is called exactly once on the main thread.
#include "core/app_error.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "lan/lan_envelopes.h"
#include "lan/lan_outbound.h"
#include "lan/web_socket_server_service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <deque>

#include <fcntl.h>

using namespace tn;

namespace {

// Holds sends as the server's event loop would, until the test lets them run.
struct FakeTransport final : LanTransport {
    // Answers hasActiveClient, and flush also reads it: clearing it after a dispatch but before
    // flush plays a channel that closed while a send was held, so the held send gets a null writer
    // instead of a working one.
    bool active = true;
    // When false, the writer drops the bytes and returns false, so a failed write leaves `written`
    // unchanged and only the outbound's own reaction shows the failure.
    bool writeOk = true;
    // One entry per dispatch, in call order; the tests read it to check the delay asked for, 5 ms
    // before a file's first frame and 0 for texts.
    std::vector<Ms> delays;
    // Sends wait here until flush runs them; nothing reaches `written` without a flush, which lets
    // a test act between a dispatch and its send.
    std::deque<std::function<void(const WriteFn&)>> pending;
    std::vector<QByteArray> written;
    // Callbacks handed to schedule are only stored and never run by the transport itself; a test
    // stands in for a timer by calling one directly.
    std::vector<std::function<void()>> scheduled;

    bool hasActiveClient() override { return active; }
    void dispatch(Ms delay, std::function<void(const WriteFn&)> guardedSend) override
    {
        delays.push_back(delay);
        pending.push_back(std::move(guardedSend));
    }
    // The delay of a scheduled callback is ignored; when it runs is decided by the test alone.
    void schedule(Ms, std::function<void()> fn) override { scheduled.push_back(std::move(fn)); }

    // Runs the held sends in order; a closed channel gives them no writer.
    void flush()
    {
        // Sends queued while flushing, for example by a send that dispatches another, are run by
        // the same loop because it checks the deque again each round.
        while (!pending.empty()) {
            auto send = std::move(pending.front());
            pending.pop_front();
            if (!active) {
                // A null writer is the fake's way of saying no client is there; the send must then
                // fail its completion on its own.
                send(nullptr);
                continue;
            }
            send([this](const QByteArray& bytes) {
                if (writeOk) {
                    written.push_back(bytes);
                }
                return writeOk;
            });
        }
    }
    // Dereferences the decode result and reads back() without checks, so it is only valid after a
    // flush that wrote at least one decodable envelope.
    PbEnvelope lastEnvelope() const { return *lan::decode(written.back()); }
};

// Counts every notification of the outbound path.
struct NotificationLog {
    NotificationLog()
    {
        // One observer per outbound notification, each appending the name to `seen`, so a test can
        // check both which notifications were posted and their order; the tokens are held for as
        // long as the log itself.
        for (const char* name : {tn::Notifications::FileUploadSucceeded, tn::Notifications::FileUploadFailed,
                                 tn::Notifications::FileUploadRejectedDueToBusy,
                                 tn::Notifications::TextSendRejectedDueToBusy}) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this](const Notification& n) { seen << n.name; }));
        }
    }
    QStringList seen;
    std::vector<ObserverToken> tokens;
};

using FileResult = LanOutbound::FileResult;

// A completion that records its calls and where they ran; a file's result counts as true when Sent.
struct Completion {
    std::vector<bool> results;
    std::vector<FileResult> fileResults;
    bool offMainThread = false;
    LanOutbound::Completion fn()
    {
        return [this](bool ok) {
            // Sticky: one call off the main thread marks the record for good, so calledOnceWith
            // fails even if other calls ran on the main thread.
            offMainThread |= !MainThread::isCurrent();
            results.push_back(ok);
        };
    }
    LanOutbound::FileCompletion fileFn()
    {
        return [this](FileResult r) {
            offMainThread |= !MainThread::isCurrent();
            // File results go into `results` too, mapped to true only for Sent, so the bool
            // overload of calledOnceWith counts file completions as well.
            results.push_back(r == FileResult::Sent);
            fileResults.push_back(r);
        };
    }
    // Zero calls, two calls, a wrong value or any call off the main thread all make this false.
    bool calledOnceWith(bool expected) const { return results.size() == 1 && results.front() == expected && !offMainThread; }
    // Both the bool view and the exact FileResult must match; for example Unknown maps to false
    // like Failed but fails calledOnceWith(FileResult::Failed).
    bool calledOnceWith(FileResult expected) const { return calledOnceWith(expected == FileResult::Sent) && fileResults == std::vector{expected}; }
};

struct OutboundTest : ::testing::Test {
    // Each test gets a fresh LanOutbound with the default config over the fixture's transport;
    // outbound is declared after transport, so it is destroyed first.
    OutboundTest() { outbound = std::make_shared<LanOutbound>(transport, LanOutboundConfig{}); }

    QString makeFile(const QString& name, qint64 size)
    {
        // The contents depend only on the size, which lets a test rebuild the expected bytes later
        // with test::patternedBytes and the same size.
        return test::makeFile(dir.path(), name, test::patternedBytes(size));
    }
    FileHandle openFile(const QString& name, qint64 size) { return test::openedFile(makeFile(name, size)); }

    // Plays the phone: acknowledges each written file frame until the transfer ends.
    void ackAll()
    {
        // Flushes first so a transfer that was only started has its META frame written before
        // anything is acknowledged.
        transport.flush();
        // Stop-and-wait keeps one frame outstanding, so the last written frame is the one to
        // acknowledge; the loop ends when handleAck gives no next packet, and the guard of 100
        // rounds stops it should a transfer never end.
        for (int guard = 0; guard < 100 && !transport.written.empty(); ++guard) {
            const PbEnvelope last = transport.lastEnvelope();
            auto next = outbound->handleAck(QString::fromStdString(last.packet_id()));
            if (!next) {
                break;
            }
            // The test sends the next packet itself, as the server does after an acknowledgement;
            // handleAck only returns it.
            outbound->sendFilePacket(*next, lan::kLabelFileChunk);
            transport.flush();
        }
        // Completions may be queued to the event loop, so events are processed before callers
        // inspect them.
        test::processEvents();
    }

    // Decodes every written envelope and keeps only its file part; an envelope without one would
    // give a default PbFileSession.
    std::vector<PbFileSession> frames() const
    {
        std::vector<PbFileSession> out;
        for (const auto& bytes : transport.written) {
            out.push_back(lan::decode(bytes)->file());
        }
        return out;
    }

    QTemporaryDir dir;
    FakeTransport transport;
    std::shared_ptr<LanOutbound> outbound;
    NotificationLog notes;
    test::LogCapture log;
};

} // namespace

TEST_F(OutboundTest, FileSizesGiveTheirFramesAndSucceedOnlyAfterTheCompleteAck)
{
    struct Case {
        qint64 size;
        std::vector<qint64> chunkBytes;
    };
    // An empty file still gets one chunk of 0 bytes; 524288 bytes fill exactly one chunk; 524289
    // give a full chunk plus one of 1 byte, so the frame counts are 3, 3 and 4 with META and
    // COMPLETE.
    for (const Case& c : std::vector<Case>{{0, {0}}, {524288, {524288}}, {524289, {524288, 1}}}) {
        SCOPED_TRACE(c.size);
        // The same outbound serves every case, so state is reset per case and each transfer also
        // shows that the outbound accepts a new file once the previous one ended.
        transport.written.clear();
        notes.seen.clear();
        const QString path = makeFile(QStringLiteral("f%1.bin").arg(c.size), c.size);
        Completion done;
        outbound->sendFile(test::openedFile(path), done.fileFn());
        EXPECT_TRUE(outbound->isFileTransferActive());
        transport.flush();
        ASSERT_EQ(transport.written.size(), 1u); // META only, until acknowledged
        EXPECT_EQ(transport.delays.back(), Ms{5});

        // Everything up to the COMPLETE frame acknowledged: not yet a success.
        while (frames().back().phase() != COMPLETE) {
            auto next = outbound->handleAck(QString::fromStdString(transport.lastEnvelope().packet_id()));
            ASSERT_TRUE(next.has_value());
            outbound->sendFilePacket(*next, lan::kLabelFileChunk);
            transport.flush();
        }
        test::processEvents();
        EXPECT_TRUE(done.results.empty());
        EXPECT_TRUE(outbound->isFileTransferActive());
        ackAll();

        const auto f = frames();
        // Chunks plus META and COMPLETE; for 524289 bytes that is 2 + 2 = 4 frames.
        ASSERT_EQ(f.size(), c.chunkBytes.size() + 2);
        const PbFileSession& meta = f.front();
        EXPECT_EQ(meta.phase(), META);
        EXPECT_EQ(QString::fromStdString(meta.filename()), QStringLiteral("f%1.bin").arg(c.size));
        EXPECT_EQ(meta.total_size_bytes(), c.size);
        // One for the empty file, never zero.
        EXPECT_EQ(meta.total_chunks(), c.chunkBytes.size());
        EXPECT_EQ(meta.chunk_size(), 524288u);
        EXPECT_EQ(meta.mime_type(), "application/octet-stream");
        EXPECT_FALSE(meta.has_chunk());
        QByteArray joined;
        for (size_t i = 0; i < c.chunkBytes.size(); ++i) {
            const PbFileSession& chunk = f[i + 1];
            EXPECT_EQ(chunk.phase(), CHUNK);
            EXPECT_EQ(chunk.chunk_index(), i);
            EXPECT_EQ(chunk.chunk_size(), 524288u);
            EXPECT_EQ(static_cast<qint64>(chunk.chunk().size()), c.chunkBytes[i]);
            EXPECT_FALSE(chunk.has_filename());
            EXPECT_FALSE(chunk.has_total_size_bytes());
            // The chunk payloads joined in order must equal the file on disk, which checks both
            // order and the size of the last chunk.
            joined.append(chunk.chunk().data(), static_cast<qsizetype>(chunk.chunk().size()));
        }
        QFile original(path);
        original.open(QIODevice::ReadOnly);
        EXPECT_EQ(joined, original.readAll());
        const PbFileSession& complete = f.back();
        EXPECT_EQ(complete.phase(), COMPLETE);
        EXPECT_EQ(complete.total_size_bytes(), c.size);
        EXPECT_FALSE(complete.has_chunk_size());
        // Every frame carries META's transfer id, and none of the optional fields the outbound
        // does not fill.
        for (const auto& frame : f) {
            EXPECT_EQ(frame.transfer_id(), meta.transfer_id());
            EXPECT_FALSE(frame.has_file_sha256() || frame.has_relative_path() || frame.has_image_meta());
        }
        EXPECT_TRUE(done.calledOnceWith(true));
        EXPECT_TRUE(notes.seen.isEmpty()) << "the caller reports the outcome";
        EXPECT_FALSE(outbound->isFileTransferActive());
    }
}

TEST_F(OutboundTest, AnAckForAnotherPacketChangesNothing)
{
    Completion done;
    outbound->sendFile(openFile(QStringLiteral("a.bin"), 10), done.fileFn());
    transport.flush();
    // An id that matches no outstanding frame, and the empty string, both yield no next packet and
    // leave the transfer running.
    EXPECT_FALSE(outbound->handleAck(QStringLiteral("SOMETHING-ELSE")).has_value());
    EXPECT_FALSE(outbound->handleAck(QString()).has_value());
    EXPECT_TRUE(outbound->isFileTransferActive());
    ackAll();
    EXPECT_TRUE(done.calledOnceWith(true));
    // An acknowledgement after the end changes nothing either.
    EXPECT_FALSE(outbound->handleAck(QString::fromStdString(transport.lastEnvelope().packet_id())).has_value());
}

TEST_F(OutboundTest, BusyRefusalsNotifyThenFailAndLeaveTheTransferRunning)
{
    Completion file;
    outbound->sendFile(openFile(QStringLiteral("a.bin"), 10), file.fileFn());
    transport.flush();
    Completion text;
    Completion second;
    // While the file's META frame awaits its acknowledgement, a text and a second file are both
    // refused.
    outbound->sendText(QStringLiteral("hello"), text.fn());
    outbound->sendFile(openFile(QStringLiteral("b.bin"), 10), second.fileFn());
    test::processEvents();
    EXPECT_TRUE(text.calledOnceWith(false));
    EXPECT_TRUE(second.calledOnceWith(false));
    // Notifications come in call order, the text's refusal first.
    EXPECT_EQ(notes.seen, (QStringList{QStringLiteral("textSendRejectedDueToBusy"), QStringLiteral("fileUploadRejectedDueToBusy")}));
    EXPECT_TRUE(log.contains(QStringLiteral("已有文件传输未完成，忽略文本发送请求")));
    // The refusal of a second file names that file in the log line.
    EXPECT_TRUE(log.contains(QStringLiteral("已有文件传输未完成，拒绝新的文件发送请求：b.bin")));
    ackAll();
    EXPECT_TRUE(file.calledOnceWith(true));
}

TEST_F(OutboundTest, AnOvertakenTextIsDroppedAndCountsAsDelivered)
{
    Completion first;
    Completion second;
    outbound->sendText(QStringLiteral("one"), first.fn());
    outbound->sendText(QStringLiteral("two"), second.fn());
    // Both texts were dispatched before either ran, so when the first one runs it is already
    // outdated and writes nothing.
    transport.flush();
    test::processEvents();
    ASSERT_EQ(transport.written.size(), 1u);
    EXPECT_EQ(transport.lastEnvelope().text().utf8_text(), "two");
    // Two dispatches, both without delay, yet only one write.
    EXPECT_EQ(transport.delays, (std::vector<Ms>{Ms{0}, Ms{0}}));
    EXPECT_TRUE(log.contains(QStringLiteral("忽略已过期的文本发送(generation=1)")));
    // The dropped text still completes with true, because a newer text went out in its place.
    EXPECT_TRUE(first.calledOnceWith(true));
    EXPECT_TRUE(second.calledOnceWith(true));
}

TEST_F(OutboundTest, ATextOvertakenByAFileFails)
{
    Completion text;
    Completion file;
    outbound->sendText(QStringLiteral("one"), text.fn());
    outbound->sendFile(openFile(QStringLiteral("a.bin"), 3), file.fileFn());
    ackAll();
    // Unlike a text overtaken by a text, one overtaken by a file completes with false.
    EXPECT_TRUE(text.calledOnceWith(false)); // the text takes the cloud road
    EXPECT_TRUE(file.calledOnceWith(true));
}

TEST_F(OutboundTest, EndsOfATransferWithoutSuccess)
{
    struct Case {
        const char* name;
        std::function<void(OutboundTest&, const QString& path)> act;
        const char* logLine;
        // Set only for the case whose chunk read must fail, which swaps the readable descriptor
        // for a write-only one.
        bool unreadable = false; // a descriptor that cannot be read (open for writing only)
    };
    const std::vector<Case> cases = {
        {"the socket closes between two frames",
         [](OutboundTest& t, const QString&) { t.outbound->resetFileTransferState(QStringLiteral("客户端断开")); },
         "客户端断开，已重置未完成的文件传输状态"},
        {"a chunk cannot be read",
         [](OutboundTest& t, const QString&) {
             // The META acknowledgement makes the outbound read chunk 0; on a write-only
             // descriptor that read fails, so no next packet comes back and the transfer ends.
             auto next = t.outbound->handleAck(QString::fromStdString(t.transport.lastEnvelope().packet_id()));
             EXPECT_FALSE(next.has_value());
         },
         "读取分片失败：", true},
        {"the phone never acknowledges",
         [](OutboundTest& t, const QString&) {
             // The META frame's time-out fires (the transport was asked for it once the frame was written).
             test::processEvents();
             // The time-out is asked for when the META frame is written, which is why the flush
             // before this case matters.
             ASSERT_FALSE(t.transport.scheduled.empty());
             // Calling the last scheduled callback plays the timer firing.
             t.transport.scheduled.back()();
             t.transport.flush(); // the CANCEL frame
             EXPECT_EQ(t.transport.lastEnvelope().file().phase(), CANCEL);
         },
         "30 秒未收到文件分片确认，已重置未完成的文件传输状态"},
        {"the next frame cannot be written",
         [](OutboundTest& t, const QString&) {
             // The CHUNK write fails while writeOk is false; it is restored right after so that
             // later cases write normally.
             t.transport.writeOk = false;
             auto next = t.outbound->handleAck(QString::fromStdString(t.transport.lastEnvelope().packet_id()));
             ASSERT_TRUE(next.has_value());
             t.outbound->sendFilePacket(*next, lan::kLabelFileChunk);
             t.transport.flush();
             t.transport.writeOk = true;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notes.seen.clear();
        log.clear();
        transport.written.clear();
        transport.scheduled.clear();
        // 600000 bytes exceed one 524288-byte chunk, so after META there is always a chunk to
        // read, write or wait for.
        const QString path = makeFile(QStringLiteral("x.bin"), 600000);
        // OpenedFile::adopt wraps a descriptor from ::open opened write-only, under the same path
        // and size as the readable case.
        const FileHandle file = c.unreadable ? OpenedFile::adopt(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC), path, 600000)
                                             : test::openedFile(path);
        Completion done;
        outbound->sendFile(file, done.fileFn());
        transport.flush();
        c.act(*this, path);
        test::processEvents();
        EXPECT_TRUE(done.calledOnceWith(false));
        EXPECT_TRUE(notes.seen.isEmpty()) << "the caller reports the outcome";
        if (c.logLine) {
            EXPECT_TRUE(log.containsPrefix(QString::fromUtf8(c.logLine)));
        }
        EXPECT_FALSE(outbound->isFileTransferActive());
        // Nothing later calls the completion again.
        outbound->resetFileTransferState(QStringLiteral("客户端断开"));
        test::processEvents();
        EXPECT_EQ(done.results.size(), 1u);
    }
}

TEST_F(OutboundTest, AFileIsSentAsItWasOpenedWhateverHappensToItsNameLater)
{
    const QString path = makeFile(QStringLiteral("shot.png"), 600000);
    const QByteArray original = test::patternedBytes(600000);
    Completion done;
    outbound->sendFile(test::openedFile(path), done.fileFn());
    transport.flush();
    // The name now leads elsewhere: another file, then a link to a secret.
    QTemporaryDir elsewhere;
    const QString secret = test::makeFile(elsewhere.path(), QStringLiteral("secret"), QByteArray(600000, 's'));
    // The file is unlinked and its name made a symlink to other contents; the transfer reads
    // through the descriptor opened before, which still refers to the original file.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(secret, path));
    ackAll();
    EXPECT_TRUE(done.calledOnceWith(true));
    QByteArray joined;
    for (const PbFileSession& frame : frames()) {
        joined.append(frame.chunk().data(), static_cast<qsizetype>(frame.chunk().size()));
    }
    // META and COMPLETE carry no chunk, so they add no bytes to the joined result.
    EXPECT_EQ(joined, original);
}

TEST_F(OutboundTest, FailuresBeforeTheFirstFrame)
{
    Completion missing;
    // A null handle fails at once: a log line, no dispatch and no transfer left active.
    outbound->sendFile(nullptr, missing.fileFn());
    test::processEvents();
    EXPECT_TRUE(missing.calledOnceWith(false));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("分片失败：")));
    EXPECT_TRUE(transport.pending.empty());

    // With no active client, both a file and a text fail before anything is dispatched, and no
    // notification is posted for either.
    transport.active = false;
    Completion noClient;
    outbound->sendFile(openFile(QStringLiteral("a.bin"), 1), noClient.fileFn());
    Completion text;
    outbound->sendText(QStringLiteral("t"), text.fn());
    test::processEvents();
    EXPECT_TRUE(noClient.calledOnceWith(false));
    EXPECT_TRUE(text.calledOnceWith(false));
    EXPECT_TRUE(log.contains(QStringLiteral("sendFile 时 WS 未连接，立即返回失败")));
    EXPECT_TRUE(notes.seen.isEmpty());
    EXPECT_FALSE(outbound->isFileTransferActive());
}

TEST_F(OutboundTest, TheChannelClosingBeforeAHeldSendRunsFailsIt)
{
    Completion text;
    // The text is dispatched while the client is active, then the channel closes before the held
    // send runs, so flush gives it a null writer.
    outbound->sendText(QStringLiteral("t"), text.fn());
    transport.active = false;
    transport.flush();
    test::processEvents();
    EXPECT_TRUE(text.calledOnceWith(false));
}

TEST_F(OutboundTest, IsFileTransferActiveAnswersFromAnotherThread)
{
    // A null completion is accepted; the transfer stays active because nothing acknowledges its
    // META frame.
    outbound->sendFile(openFile(QStringLiteral("a.bin"), 1), nullptr);
    bool seen = false;
    // The query runs on its own QThread while the transfer is active; `seen` is read only after
    // wait, so the two threads never touch it at the same time.
    QThread* thread = QThread::create([&] { seen = outbound->isFileTransferActive(); });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_TRUE(seen);
}

TEST(MimeTypeForFile, UsesTheExtensionOnly)
{
    struct Case {
        const char* path;
        const char* mime;
    };
    // The extension decides regardless of case; no extension, an unknown one, or an extensionless
    // well-known file name all give application/octet-stream.
    for (const Case& c : std::vector<Case>{{"/tmp/a.pdf", "application/pdf"},
                                           {"/tmp/A.PNG", "image/png"},
                                           {"/tmp/notes.txt", "text/plain"},
                                           {"/tmp/a", "application/octet-stream"},
                                           {"/tmp/a.zzqq", "application/octet-stream"},
                                           {"/tmp/README", "application/octet-stream"},
                                           {"/tmp/Makefile", "application/octet-stream"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WebSocketServerService::mimeTypeForFile(QString::fromLatin1(c.path)), QString::fromLatin1(c.mime));
    }
}
