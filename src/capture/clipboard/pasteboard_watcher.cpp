#include "capture/clipboard/pasteboard_watcher.h"

#include "capture/log_categories.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "core/app_logger.h"
#include "core/ids.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/text_metrics.h"
#include "platform/pasteboard.h"

#include <QTimer>
#include <QUrl>

#include <utility>

namespace tn {

namespace {

void post(const char* name, const QVariantMap& info)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), nullptr, info);
}

// What a skipped change held, for its log line: a text by its length only (it may be a password), a file
// by its name, an image by its type.
QString skippedContent(const ClipboardItem& item, bool secret)
{
    if (secret) {
        return QStringLiteral("被标记为机密的内容");
    }
    switch (item.kind) {
    case ClipboardItem::Kind::Text:
        return QStringLiteral("文字") + characterCountLabel(item.text);
    case ClipboardItem::Kind::File:
        return QStringLiteral("文件 ") + logValue(item.fileURL.fileName(), 128);
    case ClipboardItem::Kind::Image:
        return QStringLiteral("图片（%1，%2 字节）").arg(item.imageType).arg(item.imageBytes.size());
    case ClipboardItem::Kind::None:
        break;
    }
    return item.limit == ClipboardItem::Limit::ImageTooLarge ? QStringLiteral("过大的图片") : QStringLiteral("无可同步的内容");
}

} // namespace

PasteboardWatcher::PasteboardWatcher(Config config, Environment environment)
    : config_(config)
    , env_(std::move(environment))
    , filter_(config.reownWindow)
{
    if (!env_.store) {
        env_.store = &PrivateTempStore::shared();
    }
    if (!env_.nowMs) {
        env_.nowMs = &monotonicMs;
    }
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
}

PasteboardWatcher::~PasteboardWatcher() = default;

QString PasteboardWatcher::textFingerprint(const QString& text)
{
    return tn::textFingerprint(text);
}

void PasteboardWatcher::startClipboardWatch()
{
    if (!poll_) {
        lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
        poll_ = std::make_unique<QTimer>();
        poll_->setInterval(config_.pollInterval);
        QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(), [this] { handlePasteboardChange(); });
    }
    if (!poll_->isActive()) {
        poll_->start();
    }
    if (env_.screenshotMonitor) {
        env_.screenshotMonitor->onScreenshotDetected = &PasteboardWatcher::handleScreenshotDetected;
        env_.screenshotMonitor->start();
    }
}

struct PasteboardWatcher::Reading {
    ClipboardItem item;
    // The item's fingerprint, worked out with the reading: an image's is a hash of all its bytes.
    std::optional<QString> fingerprint;
    bool secret = false;
    bool heldByClipboardManager = false;
    // The owner failed to answer lately and was not asked: nothing was read.
    bool ownerPaused = false;
};

void PasteboardWatcher::read(std::function<void(const Reading&)> next)
{
    reading_ = true;
    auto reading = std::make_shared<Reading>();
    std::weak_ptr<bool> alive = alive_;
    env_.pasteboard->read(
        [reading](PasteboardContent* content) {
            if (!content) {
                return;
            }
            if (content->isOwnerPaused()) {
                reading->ownerPaused = true;
                return;
            }
            reading->heldByClipboardManager = content->isHeldByClipboardManager();
            // A secret is not even read.
            reading->secret = isMarkedSecret(*content);
            if (!reading->secret) {
                reading->item = readClipboardItem(*content);
                reading->fingerprint = reading->item.fingerprint();
            }
        },
        [this, alive, reading, next = std::move(next)] {
            if (!alive.lock()) {
                return;
            }
            reading_ = false;
            next(*reading);
            // A change during the read (another program copied while a slow owner was read) is read
            // now, not at the next poll. A change put off stays for the polls.
            if (!reading->ownerPaused && poll_ && poll_->isActive()
                && env_.pasteboard->changeCount() != lastSystemPasteboardChangeCount) {
                handlePasteboardChange();
            }
        });
}

void PasteboardWatcher::handlePasteboardChange()
{
    if (reading_) {
        return; // the next poll after the read sees this change
    }
    const int count = env_.pasteboard->changeCount();
    if (count == lastSystemPasteboardChangeCount) {
        return;
    }
    const int previous = std::exchange(lastSystemPasteboardChangeCount, count);
    if (suppressNextClipboardSync) {
        suppressNextClipboardSync = false;
        logInfo(LogCategory::Clipboard, QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传"));
        return;
    }
    read([this, previous, count](const Reading& reading) {
        if (!reading.ownerPaused) {
            judge(reading);
            return;
        }
        // The owner was not asked: the change is not seen yet, and a later poll reads it once the owner
        // may be asked again, if the change still stands (the phone's text may have replaced it).
        if (lastSystemPasteboardChangeCount == count) {
            lastSystemPasteboardChangeCount = previous;
            if (poll_ && poll_->isActive() && env_.pasteboard->changeCount() != count) {
                handlePasteboardChange(); // another change came during the read
            }
        }
    });
}

void PasteboardWatcher::judge(const Reading& reading)
{
    switch (filter_.judge(reading.fingerprint, lastInboundClipboardFingerprint, reading.heldByClipboardManager, env_.nowMs())) {
    case ClipboardChangeFilter::Verdict::Echo:
        logInfo(LogCategory::Clipboard, QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传"));
        return;
    case ClipboardChangeFilter::Verdict::Reowned:
        logInfo(LogCategory::Clipboard, QStringLiteral("剪贴板内容与刚同步的内容相同（剪贴板被重新接管），跳过"));
        return;
    case ClipboardChangeFilter::Verdict::New:
        break;
    }
    filter_.noteSeen(reading.fingerprint, env_.nowMs());
    logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板发生了变化"));
    handOn(reading);
}

void PasteboardWatcher::updateOutboundContentStoreFromPasteboard()
{
    read([this](const Reading& reading) { handOn(reading); });
}

void PasteboardWatcher::handOn(const Reading& reading)
{
    const ClipboardItem& item = reading.item;
    switch (item.limit) {
    case ClipboardItem::Limit::None:
        break;
    case ClipboardItem::Limit::TextCut:
        logInfo(LogCategory::OutboundContent, QStringLiteral("剪贴板文本超过 %1 bytes，只读取了前 %1 bytes").arg(kMaxReadTextBytes));
        break;
    case ClipboardItem::Limit::ImageTooLarge:
        logInfo(LogCategory::OutboundContent, QStringLiteral("剪贴板图片超过 %1 bytes，不读取也不发送").arg(kMaxSentImageBytes));
        break;
    }
    if (!env_.isPhoneReachable || !env_.isPhoneReachable()) {
        logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板变化：手机未连接，跳过同步：") + skippedContent(item, reading.secret));
        return;
    }
    if (reading.secret) {
        logInfo(LogCategory::OutboundContent, QStringLiteral("剪贴板内容被密码管理器标记为机密，不同步"));
        return;
    }
    const QString fileURLKey = QString::fromLatin1(Notifications::KeyFileURL);
    switch (item.kind) {
    case ClipboardItem::Kind::None:
        return;
    case ClipboardItem::Kind::File:
        logInfo(LogCategory::OutboundContent, QStringLiteral("文件:") + item.fileURL.toString());
        post(Notifications::DidReceiveFileURL, {{fileURLKey, item.fileURL}});
        break;
    case ClipboardItem::Kind::Image: {
        if (item.png.isEmpty()) {
            logInfo(LogCategory::OutboundContent,
                    QStringLiteral("剪贴板图片无法按 %1 解码（%2 bytes），不发送").arg(item.imageType).arg(item.imageBytes.size()));
            return;
        }
        const Result<QString> written = env_.store->writeCaptureFile(QStringLiteral("png"), item.png, env_.names);
        if (!written.ok()) {
            logError(LogCategory::OutboundContent, QStringLiteral("图片写入临时文件失败（%1 字节）: ").arg(item.png.size()) + written.error().description);
            return;
        }
        const QUrl url = QUrl::fromLocalFile(written.value());
        logInfo(LogCategory::OutboundContent, QStringLiteral("图片已写入临时文件: ") + url.toString());
        post(Notifications::DidReceiveFileURL,
             {{fileURLKey, url},
              {QString::fromLatin1(Notifications::KeyIsScreenshot), true},
              {QString::fromLatin1(Notifications::KeyScreenshotSource), QString::fromLatin1(Notifications::ScreenshotFromClipboard)}});
        break;
    }
    case ClipboardItem::Kind::Text:
        post(Notifications::DidReceiveText, {{QString::fromLatin1(Notifications::KeyText), item.text}});
        // The text itself may be a password: only its length goes to the log.
        logInfo(LogCategory::OutboundContent,
                QStringLiteral("文字（%1 字符）").arg(characterCount(item.text)));
        break;
    }
}

void PasteboardWatcher::writePhoneText(const QString& text)
{
    suppressNextClipboardSync = true;
    if (!env_.pasteboard->clearAndWriteString(text)) {
        suppressNextClipboardSync = false;
        logWarn(LogCategory::Clipboard, QStringLiteral("写入来自 iOS 的文本到剪贴板失败"));
        return;
    }
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    suppressNextClipboardSync = false;
    lastInboundClipboardFingerprint = textFingerprint(text);
    // The text itself never goes to the log: it may be a password.
    logInfo(LogCategory::Clipboard, QStringLiteral("已将来自 iOS 的文本写入剪贴板（%1 chars）").arg(characterCount(text)));
}

void PasteboardWatcher::handleScreenshotDetected(const FileHandle& file)
{
    if (!file) {
        return;
    }
    QVariantMap info;
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), QUrl::fromLocalFile(file->path()));
    info.insert(QString::fromLatin1(Notifications::KeyOpenedFile), QVariant::fromValue(file));
    info.insert(QString::fromLatin1(Notifications::KeyIsScreenshot), true);
    info.insert(QString::fromLatin1(Notifications::KeyScreenshotSource), QString::fromLatin1(Notifications::ScreenshotFromFolder));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

} // namespace tn
