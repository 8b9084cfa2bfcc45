#pragma once

#include "capture/capture_modes.h"
#include "capture/clipboard/send_results.h"
#include "core/app_error.h"
#include "core/durations.h"
#include "core/notification_center.h"
#include "core/opened_file.h"
#include "core/scheduler.h"
#include "core/serial_queue.h"
#include "lan/phone_link.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tn {

class PrivateTempStore;

// Decides how each piece of content reaches the phone. Content sources never send; they post
// "didReceiveText", "didReceiveFileURL" or "didReceiveImage" and the router, observing them on the main
// queue, takes one of three roads:
//
// - the LAN (the phone link) while a phone is connected there: texts up to 8192 UTF-8 bytes as one
//   message, longer texts and screenshots as files;
// - the gateway for documents: their Markdown (pdf, doc, docx, pptx) as clipboard text, whatever the LAN;
// - the cloud uploader otherwise, and for every other image, and whenever a LAN send fails.
//
// Texts are cut to 204800 UTF-8 bytes by whole scalars first; every later step sends the cut text.
// The road is chosen by the LAN connection alone; whether a phone is reachable at all is the sources'
// test.
//
// Results: every item ends in exactly one "fileUploadSucceeded" or "fileUploadFailed", after its last
// step, carrying the item's "itemID" back (the contract is in send_results.h). Files the router or
// another part of the application wrote into the private store for the send are deleted when the item
// ends; files the user handed in are never touched.
//
// A file is opened once, when its turn comes, and every road reads that descriptor; nothing opens its
// name again. A file that comes already opened and checked (a screenshot from the folder) is sent from the
// descriptor it comes with. The open never waits: anything but a regular file (a FIFO, a device) is
// refused with one line. Files the user named (copied, dropped, opened with the application) may be
// reached through a symbolic link; screenshots and the private store's files may not.
//
// Files that arrive by name wait their turn, in order, unopened, while there is no waitingFileRoom(): a
// drop of hundreds holds no more files open than the bound shared with the screenshot folder, and the rest
// are opened as earlier sends end. An open that finds the process short of descriptors is no verdict on the
// file: it waits with the others and is tried again once descriptors are back. A shortage that lasts
// descriptorShortageLimit fails each waiting file, named.
//
// Main thread only. Log category "剪贴板路由", the document branch "文档提取".
struct ClipboardSyncRouterConfig {
    // While files wait for room to be opened, how often the router looks again (an ending send looks at once).
    Ms waitingFileRetry{200};
    // How long the process may stay short of descriptors before the files waiting fail, each named.
    Ms descriptorShortageLimit{60000};
};

class ClipboardSyncRouter {
public:
    using Config = ClipboardSyncRouterConfig;
    using Done = std::function<void(bool succeeded)>;

    struct Dependencies {
        // The LAN road; used only while isClientConnected() says a phone is connected and the link is
        // installed.
        PhoneLink* phoneLink = nullptr;
        std::function<bool()> isClientConnected;
        std::function<DocumentSyncMode()> documentSyncMode;
        // DocumentTextExtractor::extractMarkdown; the completion may come on any thread.
        std::function<void(const QString& path, std::function<void(Result<QString>)>)> extractMarkdown;
        // GatewayWebSocketClient::sendClipboardText: its `Done` tells, later, whether the gateway has the text.
        std::function<void(const QString& text, Done)> sendGatewayText;
        // The cloud uploader; each call ends in one `done`.
        std::function<void(const QString& text, Done)> uploadClipboardText;
        std::function<void(const FileHandle& file, Done)> uploadClipboardFile;
        PrivateTempStore* store = nullptr;
        // Monotonic milliseconds; the system's steady clock when empty.
        std::function<qint64()> nowMs;
    };

    // A desktop that saves a screenshot to its folder often puts the same picture on the clipboard too.
    // A screenshot from one of the two whose bytes equal one from the other that arrived less than this
    // before is the same picture: it is not sent when that one's send succeeded, it waits while that
    // send is under way, and it is sent when that send failed. A dropped copy ends in "fileUploadFailed"
    // (it was not sent). Pictures from one source are never compared with each other: copying A, B and A
    // again sends A twice. Files over kMaxSentImageBytes are not compared.
    static constexpr qint64 DuplicateScreenshotWindowMs = 10000;

    // Where a screenshot comes from, for the comparison above; Other is never compared.
    enum class ScreenshotSource { Other, Clipboard, Folder };

    explicit ClipboardSyncRouter(Dependencies dependencies, Config config = {});
    ~ClipboardSyncRouter();
    ClipboardSyncRouter(const ClipboardSyncRouter&) = delete;
    ClipboardSyncRouter& operator=(const ClipboardSyncRouter&) = delete;

    // The first call registers the observers of the three notifications; later calls do nothing.
    void startListening();
    bool isListening() const { return isListening_; }
    // The application quits: the thread that compares screenshots ends. A screenshot being hashed is
    // abandoned at its next piece, and no screenshot waiting for it or arriving later goes further.
    void stop();

    void routeText(const QString& text, const SendResults::ItemRef& item = {});
    // `opened`: the file already open and checked, sent from that descriptor; none: the router opens the
    // URL's path.
    void routeFile(const QUrl& fileURL, bool isScreenshot, const SendResults::ItemRef& item = {},
                   ScreenshotSource source = ScreenshotSource::Other, FileHandle opened = {});
    void routeImage(const QByteArray& imageData, const SendResults::ItemRef& item = {});

    PhoneLink& phoneLink() { return *deps_.phoneLink; }

private:
    struct Item;
    using ItemPtr = std::shared_ptr<Item>;

    struct WaitingFile;
    // Opens the files waiting, in order, while there is room; looks again later while any wait.
    void openWaiting();
    // Opens one waiting file and takes it on its road; false when descriptors are short (it waits on).
    bool openWaitingFile(const WaitingFile& waiting);
    // Descriptors are short: a shortage past the limit fails every file waiting, named.
    void shortOfDescriptors();
    void lookAtWaitingFiles(Ms delay);
    void routeOpened(const ItemPtr& item, bool isScreenshot, ScreenshotSource source);

    bool lanReady() const;
    void sendTextToCloud(const ItemPtr& item, const QString& text);
    void sendFileToCloud(const ItemPtr& item);
    void routeFileOverLAN(const ItemPtr& item);
    void sendDocumentMarkdown(const ItemPtr& item, const QString& path);
    void documentExtracted(const ItemPtr& item, const QString& path, const Result<QString>& markdown);
    // The LAN send's answer: success ends the item; failure logs the line and takes the cloud road.
    std::function<void(bool)> lanCompletion(const ItemPtr& item, const QString& failure, std::function<void()> fallBack);
    // The same for a file: Sent ends the item; Failed or Unknown logs "<what>发送失败" or "<what>发送结果未知",
    // then ", fallback 到云端" and the file's name (when given), and takes the cloud road.
    std::function<void(PhoneLink::FileResult)> lanFileCompletion(const ItemPtr& item, const QString& what, const QString& name,
                                                                 std::function<void()> fallBack);
    Done cloudCompletion(const ItemPtr& item);
    void finish(const ItemPtr& item, bool succeeded);

    struct SeenScreenshot;
    using SeenPtr = std::shared_ptr<SeenScreenshot>;
    // The screenshot's bytes are hashed away from the main thread, then compared.
    void routeScreenshot(const ItemPtr& item, ScreenshotSource source);
    void compareScreenshot(const ItemPtr& item, ScreenshotSource source, const QByteArray& hash);
    void screenshotEnded(const SeenPtr& seen, bool succeeded);

    Dependencies deps_;
    Config config_;
    // Files that arrived by name and wait their turn to be opened, oldest first.
    std::deque<WaitingFile> waiting_;
    ScheduledTask waitingLook_;
    qint64 waitingLookAt_ = -1; // when the next look is due; none while none is scheduled
    // Since when descriptors are short; none while files open.
    qint64 shortSince_ = -1;
    // Screenshots from the clipboard and the folder lately sent or being sent.
    std::deque<SeenPtr> screenshots_;
    std::unique_ptr<SerialQueue> hashing_;
    bool stopped_ = false;
    bool isListening_ = false;
    ObserverToken textObserver_;
    ObserverToken fileObserver_;
    ObserverToken imageObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
