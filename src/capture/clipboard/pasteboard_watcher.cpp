#include "capture/clipboard/pasteboard_watcher.h"

#include "capture/clipboard/pasteboard_reading.h"
#include "capture/log_categories.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "core/app_logger.h"
#include "core/ids.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/text_metrics.h"
#include "platform/pasteboard.h"

#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace tn {

namespace {

void post(const char* name, const QVariantMap& info)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), nullptr, info);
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

void PasteboardWatcher::handlePasteboardChange()
{
    const int count = env_.pasteboard->changeCount();
    if (count == lastSystemPasteboardChangeCount) {
        return;
    }
    lastSystemPasteboardChangeCount = count;
    if (suppressNextClipboardSync) {
        suppressNextClipboardSync = false;
        logInfo(LogCategory::Clipboard, QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传"));
        return;
    }
    const QMimeData* data = env_.pasteboard->mimeData();
    const ClipboardItem item = data ? readClipboardItem(*data) : ClipboardItem{};
    switch (filter_.judge(item.fingerprint(), lastInboundClipboardFingerprint, env_.nowMs())) {
    case ClipboardChangeFilter::Verdict::Echo:
        logInfo(LogCategory::Clipboard, QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传"));
        return;
    case ClipboardChangeFilter::Verdict::Reowned:
        logInfo(LogCategory::Clipboard, QStringLiteral("剪贴板内容与刚同步的内容相同（剪贴板被重新接管），跳过"));
        return;
    case ClipboardChangeFilter::Verdict::New:
        break;
    }
    logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板发生了变化"));
    handOn(item, data);
}

void PasteboardWatcher::updateOutboundContentStoreFromPasteboard()
{
    const QMimeData* data = env_.pasteboard->mimeData();
    handOn(data ? readClipboardItem(*data) : ClipboardItem{}, data);
}

void PasteboardWatcher::handOn(const ClipboardItem& item, const QMimeData* data)
{
    if (!env_.isPhoneReachable || !env_.isPhoneReachable()) {
        logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板变化：手机未连接，跳过同步"));
        return;
    }
    if (data && isMarkedSecret(*data)) {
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
        const std::optional<QByteArray> png = pngBytes(item);
        if (!png) {
            return;
        }
        const Result<QString> written = env_.store->writeCaptureFile(QStringLiteral("png"), *png, env_.names);
        if (!written.ok()) {
            logError(LogCategory::OutboundContent, QStringLiteral("图片写入临时文件失败: ") + written.error().description);
            return;
        }
        const QUrl url = QUrl::fromLocalFile(written.value());
        logInfo(LogCategory::OutboundContent, QStringLiteral("图片已写入临时文件: ") + url.toString());
        post(Notifications::DidReceiveFileURL,
             {{fileURLKey, url}, {QString::fromLatin1(Notifications::KeyIsScreenshot), true}});
        break;
    }
    case ClipboardItem::Kind::Text:
        post(Notifications::DidReceiveText, {{QString::fromLatin1(Notifications::KeyText), item.text}});
        // The text itself may be a password: only its length goes to the log.
        logInfo(LogCategory::OutboundContent,
                QStringLiteral("文字（%1 字符）").arg(characterCount(item.text)));
        break;
    }
    filter_.noteHandedOn(item.fingerprint(), env_.nowMs());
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

void PasteboardWatcher::handleScreenshotDetected(const QString& path)
{
    QVariantMap info;
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), QUrl::fromLocalFile(path));
    info.insert(QString::fromLatin1(Notifications::KeyIsScreenshot), true);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

} // namespace tn
