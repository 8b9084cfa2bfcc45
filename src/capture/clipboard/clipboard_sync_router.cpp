/*
 * Routes each text, file and image that content sources post as notifications to one of three
 * senders: the phone link on the LAN, the gateway for extracted document Markdown, or the cloud
 * uploader, which also takes over when a LAN send does not report success. Most roads end in
 * finish(), which marks the Item once, closes its file, releases the private-store files it owns,
 * posts the send result and runs the item's end hook. Files arriving by name queue in waiting_ and
 * are opened in order while waitingFileRoom() allows, with scheduled re-looks and a timer for
 * descriptor shortages. Clipboard and folder screenshots are hashed on a serial queue and compared
 * with recent ones from the other source. Callbacks hold a weak copy of alive_, so none touch the
 * router once it is destroyed.
 */
#include "capture/clipboard/clipboard_sync_router.h"

#include "capture/clipboard/pasteboard_reading.h"
#include "capture/log_categories.h"
#include "capture/private_temp_store.h"
#include "capture/supported_files.h"
#include "capture/text_limits.h"
#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/notification_names.h"
#include "core/process_limits.h"
#include "core/text_metrics.h"
#include "documents/extraction_error.h"
#include "documents/log_categories.h"
#include "lan/phone_link.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace tn {

namespace {

// Shorthand for an info line in the router's log category.
void info(const QString& message)
{
    logInfo(LogCategory::ClipboardRouter, message);
}

// Only the last path component, so log lines name the file without its directories.
QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Notification names and user-info keys are Latin-1 C strings; this turns them into QStrings for
// the notification center and the QVariantMap lookups.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

// One routed piece of content, shared by every callback its road creates, so it lives until the
// last of them is gone.
struct ClipboardSyncRouter::Item {
    SendResults::ItemRef ref;
    // The file the item sends, opened once; every road reads it.
    FileHandle file;
    // Files written for this item into the private store, deleted when it ends.
    QStringList ownedFiles;
    // Set by the first finish(); any later finish() for the same item returns at once, so one
    // result is posted.
    bool finished = false;
    // Called with the outcome when the item ends.
    std::function<void(bool succeeded)> onEnd;
};

// A file that arrived by name and waits for room to be opened; it carries all that openWaitingFile
// needs to continue the road routeFile began.
struct ClipboardSyncRouter::WaitingFile {
    ItemPtr item;
    QUrl url;
    QString path;
    bool isScreenshot = false;
    ScreenshotSource source = ScreenshotSource::Other;
    // Refuse for store-owned files and screenshots, Follow for files the user named; passed to
    // OpenedFile::open.
    OpenedFile::Links links = OpenedFile::Links::Follow;
};

// Shared between screenshots_ and the onEnd hook of its item, so screenshotEnded can still update
// it after it has left the list.
struct ClipboardSyncRouter::SeenScreenshot {
    QByteArray hash;
    ScreenshotSource source = ScreenshotSource::Other;
    // In the clock of compareScreenshot (nowMs, else the monotonic clock), compared against
    // DuplicateScreenshotWindowMs.
    qint64 arrivedAt = 0;
    bool sent = false; // false while its send is under way
    // The same picture from the other source, each waiting for this one's outcome (true: it was sent).
    std::vector<std::function<void(bool sent)>> waiting;
};

namespace {

// The SHA-256 of the file's bytes; none when it cannot be read or holds more than maxBytes, or when a stop
// is asked for (looked at before each piece).
std::optional<QByteArray> hashFile(const OpenedFile& file, qint64 maxBytes, const std::stop_token& stop)
{
    // An oversized file is refused before any read; the empty result makes routeScreenshot send it
    // uncompared.
    if (file.size() > maxBytes) {
        return std::nullopt;
    }
    // One 1 MiB buffer is reused; a 2.5 MiB file is read as 1 MiB, 1 MiB, then min(piece, size -
    // offset) = 0.5 MiB.
    constexpr qint64 piece = 1 << 20;
    QByteArray buffer(piece, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < file.size();) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const qint64 got = file.readAt(buffer.data(), offset, std::min(piece, file.size() - offset));
        // A zero or negative read gives no hash, so the loop never spins at the same offset.
        if (got <= 0) {
            return std::nullopt;
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
        // Advancing by what was read lets a short read continue where it stopped.
        offset += got;
    }
    return hash.result();
}

} // namespace

// Only stores its inputs; nothing is observed until startListening().
ClipboardSyncRouter::ClipboardSyncRouter(Dependencies dependencies, Config config)
    : deps_(std::move(dependencies))
    , config_(config)
{
}

ClipboardSyncRouter::~ClipboardSyncRouter() = default;

void ClipboardSyncRouter::startListening()
{
    if (isListening_) {
        return;
    }
    isListening_ = true;
    auto& center = NotificationCenter::defaultCenter();
    // When the router is destroyed its alive_ goes away, lock() fails, and a late notification is
    // ignored.
    std::weak_ptr<bool> alive = alive_;
    // Wraps each handler in that alive check and registers it for main-queue delivery; the
    // returned token is kept in a member.
    const auto observe = [&](const char* name, std::function<void(const QVariantMap&)> handle) {
        return center.addObserver(key(name), nullptr, NotificationCenter::Delivery::MainQueue,
                                  [alive, handle = std::move(handle)](const Notification& n) {
                                      if (alive.lock()) {
                                          handle(n.userInfo);
                                      }
                                  });
    };
    textObserver_ = observe(Notifications::DidReceiveText, [this](const QVariantMap& info) {
        const QVariant text = info.value(key(Notifications::KeyText));
        // Only a non-empty QString is routed; any other type or empty text is dropped with no
        // result posted.
        if (text.typeId() == QMetaType::QString && !text.toString().isEmpty()) {
            routeText(text.toString(), SendResults::ItemRef::fromUserInfo(info));
        }
    });
    fileObserver_ = observe(Notifications::DidReceiveFileURL, [this](const QVariantMap& info) {
        const QVariant url = info.value(key(Notifications::KeyFileURL));
        // Without a QUrl the notification is dropped, with no result posted.
        if (url.typeId() != QMetaType::QUrl) {
            return;
        }
        const QVariant screenshot = info.value(key(Notifications::KeyIsScreenshot));
        // A missing or non-bool flag counts as not a screenshot.
        const bool isScreenshot = screenshot.typeId() == QMetaType::Bool && screenshot.toBool();
        const QString source = info.value(key(Notifications::KeyScreenshotSource)).toString();
        const QVariant opened = info.value(key(Notifications::KeyOpenedFile));
        // Any source string other than the clipboard or folder names gives Other; a value that is
        // not a FileHandle gives an empty handle, so the router opens the path itself.
        routeFile(url.toUrl(), isScreenshot, SendResults::ItemRef::fromUserInfo(info),
                  source == QLatin1String(Notifications::ScreenshotFromClipboard) ? ScreenshotSource::Clipboard
                      : source == QLatin1String(Notifications::ScreenshotFromFolder) ? ScreenshotSource::Folder
                                                                                     : ScreenshotSource::Other,
                  opened.metaType() == QMetaType::fromType<FileHandle>() ? opened.value<FileHandle>() : FileHandle());
    });
    imageObserver_ = observe(Notifications::DidReceiveImage, [this](const QVariantMap& info) {
        const QVariant data = info.value(key(Notifications::KeyImageData));
        // Empty or non-byte-array image data is dropped without a result.
        if (data.typeId() == QMetaType::QByteArray && !data.toByteArray().isEmpty()) {
            routeImage(data.toByteArray(), SendResults::ItemRef::fromUserInfo(info));
        }
    });
}

// Both must hold; isClientConnected is asked first, so phoneLink is dereferenced only when a
// client is connected.
bool ClipboardSyncRouter::lanReady() const
{
    return deps_.isClientConnected() && deps_.phoneLink->isInstalled();
}

// ---- text ----------------------------------------------------------------------------------------

void ClipboardSyncRouter::routeText(const QString& received, const SendResults::ItemRef& ref)
{
    // Empty text returns before any item exists, so no result is posted.
    if (received.isEmpty()) {
        return;
    }
    auto item = std::make_shared<Item>();
    item->ref = ref;
    // The cut is by UTF-8 bytes; a cut text also has fewer QString units, which the comparison
    // detects. Every later road sends this cut text.
    const QString text = truncateUTF8(received, kMaxSentTextBytes);
    if (text.size() < received.size()) {
        info(QStringLiteral("文本超过 %1 bytes，已截断后发送").arg(kMaxSentTextBytes));
    }
    if (!lanReady()) {
        info(QStringLiteral("LAN 未连接，文本走云端上传"));
        sendTextToCloud(item, text);
        return;
    }
    // Measured in UTF-8 bytes: 3000 Chinese characters are 3000 QString units but 9000 bytes, and
    // the byte count decides.
    const qsizetype bytes = utf8Size(text);
    if (bytes <= kLanTextMaxBytes) {
        info(QStringLiteral("LAN 已连接，直接发送文本"));
        // On failure the warning carries the character count and the same text goes to the cloud.
        deps_.phoneLink->sendText(text, lanCompletion(item, QStringLiteral("LAN 文本发送失败") + characterCountLabel(text) + QStringLiteral("，fallback 到云端"),
                                                      [this, item, text] { sendTextToCloud(item, text); }));
        return;
    }
    info(QStringLiteral("文本过长（%1 bytes），LAN 改走文件分片发送").arg(bytes));
    // A text strict encoding rejects gets an error Result, so it joins the write-failure branch
    // below and goes to the cloud.
    const std::optional<QByteArray> encoded = encodeUtf8Strict(text);
    // writeFile takes a name generator; each file gets a fresh uppercase UUID in its name.
    Result<QString> written = encoded ? deps_.store->writeFile([] { return QStringLiteral("clipboard_text_%1.txt").arg(newUuidUpper()); }, *encoded)
                                      : Result<QString>(AppError::make(QStringLiteral("TextEncoding"), -1, QStringLiteral("文本无法编码为 UTF-8")));
    if (!written.ok()) {
        logError(LogCategory::ClipboardRouter, QStringLiteral("长文本写入临时文件失败") + characterCountLabel(text) + QStringLiteral("：") + written.error().description + QStringLiteral("，改走云端"));
        sendTextToCloud(item, text);
        return;
    }
    const QString path = written.value();
    // Recorded as owned before the open, so finish() releases it whichever way the item ends.
    item->ownedFiles << path;
    // The router's own file is opened with links refused.
    auto opened = OpenedFile::open(path, OpenedFile::Links::Refuse);
    if (!opened.ok()) {
        logError(LogCategory::ClipboardRouter, QStringLiteral("长文本写入临时文件失败") + characterCountLabel(text) + QStringLiteral("：") + opened.error().description + QStringLiteral("，改走云端"));
        deps_.store->release(path);
        sendTextToCloud(item, text);
        return;
    }
    // The file goes over the LAN; on Failed or Unknown this copy is released first, then the text
    // takes the cloud road, which writes its own.
    deps_.phoneLink->sendFile(opened.value(), lanFileCompletion(item, QStringLiteral("LAN 长文本") + characterCountLabel(text), QString(), [this, item, text, path] {
        // The cloud writes its own copy; this one has served.
        deps_.store->release(path);
        sendTextToCloud(item, text);
    }));
}

// Builds the LAN text completion: nothing once the router is gone, success ends the item, anything
// else logs `failure` as a warning and hands the item to fallBack.
std::function<void(bool)> ClipboardSyncRouter::lanCompletion(const ItemPtr& item, const QString& failure,
                                                         std::function<void()> fallBack)
{
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, item, failure, fallBack = std::move(fallBack)](bool ok) {
        if (!alive.lock()) {
            return;
        }
        if (ok) {
            finish(item, true);
            return;
        }
        logWarn(LogCategory::ClipboardRouter, failure);
        fallBack();
    };
}

// Like lanCompletion for files; Unknown also falls back, so the phone may get two copies rather
// than none.
std::function<void(PhoneLink::FileResult)> ClipboardSyncRouter::lanFileCompletion(const ItemPtr& item, const QString& what,
                                                                                const QString& name,
                                                                                std::function<void()> fallBack)
{
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, item, what, name, fallBack = std::move(fallBack)](PhoneLink::FileResult result) {
        if (!alive.lock()) {
            return;
        }
        if (result == PhoneLink::FileResult::Sent) {
            finish(item, true);
            return;
        }
        // Unknown: the phone may hold the file already, but a copy twice is better than none.
        const QString outcome = result == PhoneLink::FileResult::Unknown ? QStringLiteral("发送结果未知") : QStringLiteral("发送失败");
        logWarn(LogCategory::ClipboardRouter,
                what + outcome + QStringLiteral("，fallback 到云端") + (name.isEmpty() ? QString() : QStringLiteral("：") + name));
        fallBack();
    };
}

// The cloud is the last road: its answer ends the item.
void ClipboardSyncRouter::sendTextToCloud(const ItemPtr& item, const QString& text)
{
    deps_.uploadClipboardText(text, cloudCompletion(item));
}

// The cloud's answer goes straight to finish(), with no further fallback.
ClipboardSyncRouter::Done ClipboardSyncRouter::cloudCompletion(const ItemPtr& item)
{
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, item](bool ok) {
        if (alive.lock()) {
            finish(item, ok);
        }
    };
}

// ---- files ---------------------------------------------------------------------------------------

void ClipboardSyncRouter::routeFile(const QUrl& fileURL, bool isScreenshot, const SendResults::ItemRef& ref,
                                    ScreenshotSource source, FileHandle opened)
{
    auto item = std::make_shared<Item>();
    // The ref records the file's URL for the result notification.
    item->ref = ref.withFile(fileURL);
    // A non-local URL gives an empty path, which ends the item below unless an opened handle came
    // with it.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : QString();
    // Only store-owned paths are released at the end; files the user handed in are never listed.
    const bool owned = !path.isEmpty() && deps_.store->owns(path);
    if (owned) {
        item->ownedFiles << path;
    }
    item->file = std::move(opened);
    // A handle that comes already opened skips the queue and the room check.
    if (item->file) {
        routeOpened(item, isScreenshot, source);
        return;
    }
    if (path.isEmpty()) {
        info(QStringLiteral("不是可读取的本地文件，跳过传输：") + fileURL.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        finish(item, false);
        return;
    }
    // What the application found or wrote itself is never reached through a link.
    const auto links = owned || isScreenshot ? OpenedFile::Links::Refuse : OpenedFile::Links::Follow;
    // While others are queued, this file waits behind them, so arrival order is kept and a
    // newcomer never overtakes a file waiting for room.
    const bool othersWait = !waiting_.empty();
    waiting_.push_back({item, fileURL, path, isScreenshot, source, links});
    if (othersWait) {
        return; // behind the ones before it, whose look is scheduled
    }
    openWaiting();
}

// Opens from the front while waitingFileRoom() is positive. No room while the shared reserve is
// let go counts as a shortage and runs its clock; plain lack of room just waits. Whenever files
// remain, a look is scheduled after waitingFileRetry.
void ClipboardSyncRouter::openWaiting()
{
    while (!waiting_.empty()) {
        if (waitingFileRoom() <= 0) {
            if (DescriptorReserve::shared().isLetGo()) {
                shortOfDescriptors();
            }
            break;
        }
        // Popped before the open; a descriptor shortage pushes it back to the front, so its place
        // is kept.
        const WaitingFile next = std::move(waiting_.front());
        waiting_.pop_front();
        if (!openWaitingFile(next)) {
            waiting_.push_front(next);
            shortOfDescriptors();
            break;
        }
    }
    if (!waiting_.empty()) {
        lookAtWaitingFiles(config_.waitingFileRetry);
    }
}

// Returns false only for a descriptor shortage; otherwise true after either ending the item or
// sending it on its road.
bool ClipboardSyncRouter::openWaitingFile(const WaitingFile& waiting)
{
    const ItemPtr& item = waiting.item;
    auto file = OpenedFile::open(waiting.path, waiting.links);
    if (!file.ok() && isOutOfDescriptors(file.error())) {
        return false;
    }
    // Anything not a regular file ends the item, logged with its name.
    if (!file.ok() && file.error().code == OpenedFile::NotRegular) {
        info(QStringLiteral("不是普通文件（管道、设备或链接），跳过传输：") + fileName(waiting.path));
        finish(item, false);
        return true;
    }
    if (!file.ok()) {
        // Other failures log the URL without query or user info.
        info(QStringLiteral("不是可读取的本地文件，跳过传输：") + waiting.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        finish(item, false);
        return true;
    }
    // A successful open ends any shortage, so a later shortage starts a fresh limit.
    if (shortSince_ >= 0) {
        shortSince_ = -1;
        info(QStringLiteral("文件描述符已恢复，继续打开等待中的文件"));
    }
    // The descriptor now belongs to the item; every road reads from it.
    item->file = std::move(file).value();
    routeOpened(item, waiting.isScreenshot, waiting.source);
    return true;
}

// Callers reach this only with the queue non-empty, which front() needs. With a 60000 ms limit and
// a shortage first seen at t=1000, calls up to t=60999 return, and the first at t=61000 or later
// fails every waiting file.
void ClipboardSyncRouter::shortOfDescriptors()
{
    // The looks run on the real clock, and so does the shortage's.
    const qint64 now = monotonicMs();
    if (shortSince_ < 0) {
        shortSince_ = now;
        logWarn(LogCategory::ClipboardRouter, QStringLiteral("文件描述符或内存不足，稍后再打开文件：") + fileName(waiting_.front().path));
        return;
    }
    if (now - shortSince_ < config_.descriptorShortageLimit.count()) {
        return;
    }
    // Each ends with its own line; the files arriving later wait for descriptors afresh.
    shortSince_ = -1;
    // The queue is emptied before each finish(), so those finish() calls schedule no look for
    // files already failed.
    for (const WaitingFile& waiting : std::exchange(waiting_, {})) {
        logWarn(LogCategory::ClipboardRouter, QStringLiteral("文件描述符或内存不足，无法打开文件：") + fileName(waiting.path));
        finish(waiting.item, false);
    }
}

// Keeps the earliest look: a request due no earlier than the scheduled one is dropped. A look is
// due at t=500; finish() asks for delay 0 at t=100, so a new look due at 100 is scheduled and
// stored.
void ClipboardSyncRouter::lookAtWaitingFiles(Ms delay)
{
    const qint64 due = monotonicMs() + delay.count();
    if (waitingLookAt_ >= 0 && waitingLookAt_ <= due) {
        return; // an earlier look is scheduled
    }
    waitingLookAt_ = due;
    std::weak_ptr<bool> alive = alive_;
    waitingLook_ = Scheduler::main().schedule(delay, [this, alive] {
        if (alive.lock()) {
            // The due time is cleared first so openWaiting can schedule the next look.
            waitingLookAt_ = -1;
            openWaiting();
        }
    });
}

// Order of decision: documents first, whatever the screenshot flag, then screenshots, then
// unsupported kinds end, and the rest go to the cloud. The sync mode is only logged here.
void ClipboardSyncRouter::routeOpened(const ItemPtr& item, bool isScreenshot, ScreenshotSource source)
{
    const QString path = item->file->path();
    const SupportedFiles::Kind kind = SupportedFiles::kindOf(path);
    const DocumentSyncMode mode = deps_.documentSyncMode();
    info(QStringLiteral("处理文件 %1，同步模式=%2，截图=%3")
             .arg(fileName(path), mode == DocumentSyncMode::TextOnly ? QStringLiteral("只发文本") : QStringLiteral("只发文件"),
                  isScreenshot ? QStringLiteral("true") : QStringLiteral("false")));
    if (kind == SupportedFiles::Kind::Document) {
        sendDocumentMarkdown(item, path);
        return;
    }
    if (isScreenshot) {
        // Other-source screenshots skip hashing and go to the LAN, or the cloud when the LAN is
        // not ready.
        if (source == ScreenshotSource::Other) {
            routeFileOverLAN(item);
        } else {
            routeScreenshot(item, source);
        }
        return;
    }
    if (kind == SupportedFiles::Kind::Unsupported) {
        info(QStringLiteral("剪贴板文件类型不在白名单，跳过传输：") + fileName(path));
        finish(item, false);
        return;
    }
    info(QStringLiteral("图片上传 OSS 后把 URL 发给 server：") + fileName(path));
    // Supported files that are neither documents nor screenshots always take the cloud road.
    sendFileToCloud(item);
}

void ClipboardSyncRouter::routeFileOverLAN(const ItemPtr& item)
{
    const QString name = item->file->fileName();
    if (!lanReady()) {
        info(QStringLiteral("LAN 未连接，文件走云端上传 ") + name);
        sendFileToCloud(item);
        return;
    }
    info(QStringLiteral("LAN 已连接，直接发送文件 ") + name);
    deps_.phoneLink->sendFile(item->file, lanFileCompletion(item, QStringLiteral("LAN 文件"), name, [this, item] { sendFileToCloud(item); }));
}

void ClipboardSyncRouter::sendFileToCloud(const ItemPtr& item)
{
    deps_.uploadClipboardFile(item->file, cloudCompletion(item));
}

// Empty data returns silently; a failed write posts the failure directly, since no item exists
// yet.
void ClipboardSyncRouter::routeImage(const QByteArray& imageData, const SendResults::ItemRef& ref)
{
    if (imageData.isEmpty()) {
        return;
    }
    auto written = deps_.store->writeFile([] { return QStringLiteral("clipboard_image_%1.png").arg(newUuidUpper()); }, imageData);
    if (!written.ok()) {
        logError(LogCategory::ClipboardRouter, QStringLiteral("图片写入临时文件失败（%1 字节）：").arg(imageData.size()) + written.error().description);
        SendResults::post(false, ref);
        return;
    }
    // The written file lies in the store, so routeFile marks it owned, refuses links and releases
    // it when the item ends.
    routeFile(QUrl::fromLocalFile(written.value()), false, ref);
}

// ---- documents -----------------------------------------------------------------------------------

void ClipboardSyncRouter::sendDocumentMarkdown(const ItemPtr& item, const QString& path)
{
    // The extractor may answer on any thread; the answer is reposted to the main thread and checks
    // alive_ there.
    std::weak_ptr<bool> alive = alive_;
    deps_.extractMarkdown(path, [this, alive, item, path](Result<QString> markdown) {
        MainThread::post([this, alive, item, path, markdown = std::move(markdown)] {
            if (alive.lock()) {
                documentExtracted(item, path, markdown);
            }
        });
    });
}

void ClipboardSyncRouter::documentExtracted(const ItemPtr& item, const QString& path, const Result<QString>& markdown)
{
    const QString name = fileName(path);
    if (!markdown.ok()) {
        const auto extraction = ExtractionError::from(markdown.error());
        // Only UnsupportedFormat falls back to uploading the file; any other extraction error ends
        // the item as failed.
        if (extraction && extraction->kind() == ExtractionError::UnsupportedFormat) {
            // No reader for this kind of document (.ppt): the phone gets the file itself.
            logInfo(LogCategory::Extraction, QStringLiteral("文档无法提取文字，改为上传文件：") + name);
            sendFileToCloud(item);
            return;
        }
        logDebug(LogCategory::Extraction, QStringLiteral("文档 Markdown 提取失败：%1 错误=%2").arg(name, markdown.error().description));
        finish(item, false);
        return;
    }
    // No text extracted ends the item as failed, with no file fallback.
    if (markdown.value().isEmpty()) {
        logInfo(LogCategory::Extraction, QStringLiteral("文档未提取到文字：") + name);
        finish(item, false);
        return;
    }
    const QString text = truncateUTF8(markdown.value(), kMaxSentTextBytes);
    if (text.size() < markdown.value().size()) {
        logInfo(LogCategory::Extraction, QStringLiteral("文档提取文字超过 %1 bytes，已截断后发送").arg(kMaxSentTextBytes));
    }
    std::weak_ptr<bool> alive = alive_;
    // The character count is taken now, for the success log line.
    deps_.sendGatewayText(text, [this, alive, item, name, length = characterCount(text)](bool delivered) {
        if (!alive.lock()) {
            return;
        }
        if (!delivered) {
            logWarn(LogCategory::Extraction, QStringLiteral("文档 Markdown 未能通过网关 WS 发送：") + name);
            finish(item, false);
            return;
        }
        logInfo(LogCategory::Extraction, QStringLiteral("已从文档提取 Markdown 并通过网关 WS 发送：%1 长度=%2").arg(name).arg(length));
        finish(item, true);
    });
}

// ---- the same screenshot from the folder and the clipboard ---------------------------------------

void ClipboardSyncRouter::stop()
{
    // stopped_ is set first so later screenshots return at once; stop() on the queue trips the
    // token hashFile checks between pieces.
    stopped_ = true;
    if (hashing_) {
        hashing_->stop();
    }
}

// After stop() the item returns here and no result is posted for it.
void ClipboardSyncRouter::routeScreenshot(const ItemPtr& item, ScreenshotSource source)
{
    if (stopped_) {
        return; // the application quits
    }
    if (!hashing_) {
        // Created on the first screenshot; one serial queue hashes screenshots one at a time, in
        // arrival order.
        hashing_ = std::make_unique<SerialQueue>("tarnovelle.screenshotHash");
    }
    std::weak_ptr<bool> alive = alive_;
    // The task holds the item and its file handle, so the descriptor stays open while it is hashed
    // off the main thread.
    hashing_->async([this, alive, item, source, file = item->file, stop = hashing_->stopToken()] {
        const std::optional<QByteArray> hash = hashFile(*file, kMaxSentImageBytes, stop);
        // A stopped hash posts nothing back.
        if (stop.stop_requested()) {
            return;
        }
        MainThread::post([this, alive, item, source, hash] {
            if (!alive.lock()) {
                return;
            }
            if (hash) {
                compareScreenshot(item, source, *hash);
            } else {
                // No hash (too large or unreadable): sent uncompared.
                routeFileOverLAN(item);
            }
        });
    });
}

void ClipboardSyncRouter::compareScreenshot(const ItemPtr& item, ScreenshotSource source, const QByteArray& hash)
{
    const QString path = item->file->path();
    // nowMs, when set, replaces the monotonic clock.
    const qint64 now = deps_.nowMs ? deps_.nowMs() : monotonicMs();
    const auto recent = [&](const SeenPtr& seen) { return now - seen->arrivedAt <= DuplicateScreenshotWindowMs; };
    // Sent pictures are forgotten after the window; one under way stays until its send ends.
    std::erase_if(screenshots_, [&](const SeenPtr& seen) { return seen->sent && !recent(seen); });
    for (const SeenPtr& seen : screenshots_) {
        // A match needs the same hash, the other source and arrival within the window: folder copy
        // at t=0, clipboard copy at t=4000 matches (4000 <= 10000); at t=12000 it does not and is
        // sent again.
        if (seen->hash != hash || seen->source == source || !recent(seen)) {
            continue;
        }
        if (seen->sent) {
            info(QStringLiteral("与刚发送的截图内容相同，跳过重复发送：") + fileName(path));
            finish(item, false);
            return;
        }
        info(QStringLiteral("与正在发送的截图内容相同，等待其发送结果：") + fileName(path));
        std::weak_ptr<bool> alive = alive_;
        // If the other send succeeds this copy ends failed; if it fails the entry is already
        // erased, so comparing again can register and send this copy.
        seen->waiting.push_back([this, alive, item, path, source, hash](bool sent) {
            if (!alive.lock()) {
                return;
            }
            if (sent) {
                info(QStringLiteral("与刚发送的截图内容相同，跳过重复发送：") + fileName(path));
                finish(item, false);
            } else {
                compareScreenshot(item, source, hash);
            }
        });
        return;
    }
    // No match: this one is recorded as under way and its end is hooked so copies waiting on it
    // learn the outcome.
    auto seen = std::make_shared<SeenScreenshot>();
    seen->hash = hash;
    seen->source = source;
    seen->arrivedAt = now;
    screenshots_.push_back(seen);
    item->onEnd = [this, seen](bool succeeded) { screenshotEnded(seen, succeeded); };
    routeFileOverLAN(item);
}

// Success keeps the entry, now marked sent, until pruned after the window; failure removes it so
// later copies are sent.
void ClipboardSyncRouter::screenshotEnded(const SeenPtr& seen, bool succeeded)
{
    // Only a picture that reached the phone makes its copies superfluous.
    seen->sent = succeeded;
    if (!succeeded) {
        std::erase(screenshots_, seen);
    }
    // The list is taken out before resuming, so a resumed copy calling compareScreenshot adds
    // nothing to the list being walked.
    for (const auto& resume : std::exchange(seen->waiting, {})) {
        resume(succeeded);
    }
}

// ---- the end of an item --------------------------------------------------------------------------

void ClipboardSyncRouter::finish(const ItemPtr& item, bool succeeded)
{
    if (item->finished) {
        return;
    }
    item->finished = true;
    // Closing the descriptor first frees room for the next waiting file.
    item->file.reset();
    if (!waiting_.empty()) {
        // Its file may have made room for the next.
        lookAtWaitingFiles(Ms{0});
    }
    for (const QString& path : std::as_const(item->ownedFiles)) {
        deps_.store->release(path);
    }
    // The item's result is posted before onEnd runs, so a waiting screenshot's result follows it.
    SendResults::post(succeeded, item->ref);
    if (item->onEnd) {
        // onEnd is cleared before the call, so it runs at most once.
        std::exchange(item->onEnd, {})(succeeded);
    }
}

} // namespace tn
