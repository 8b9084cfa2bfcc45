/*
 * Polls the pasteboard's change count on a QTimer and skips two kinds of change: the one our own
 * write of the phone's text caused, and later copies of that same text, found by their
 * fingerprint. Any other change goes to updateOutboundContentStoreFromPasteboard. The
 * screenshot-folder monitor starts with the watch and posts what it detects as file notifications.
 */
#include "capture/pasteboard_watcher.h"

#include "capture/capture_services.h"
#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/pasteboard.h"

#include <QTimer>
#include <QUrl>

namespace tn {

PasteboardWatcher::PasteboardWatcher(Config config, Environment environment)
    : config_(config)
    , env_(std::move(environment))
{
    // The constructor dereferences the pasteboard, so the environment must supply one.
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
}

PasteboardWatcher::~PasteboardWatcher() = default;

QString PasteboardWatcher::textFingerprint(const QString& text)
{
    return QStringLiteral("text:") + QString::number(static_cast<qint64>(qHash(text)));
}

void PasteboardWatcher::startClipboardWatch()
{
    // Taking the count again at start means changes made before the watch began are never handed
    // on.
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    if (!poll_) {
        poll_ = std::make_unique<QTimer>();
        poll_->setInterval(config_.pollInterval);
        // The timer is owned here and made only once, so repeated starts reuse it rather than
        // adding a second poll.
        QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(), [this] { handlePasteboardChange(); });
    }
    if (!poll_->isActive()) {
        poll_->start();
    }
    if (env_.screenshotMonitor) {
        // A plain static function is assigned as the callback, so the monitor needs no pointer
        // back to this watcher.
        env_.screenshotMonitor->onScreenshotDetected = &PasteboardWatcher::handleScreenshotDetected;
        env_.screenshotMonitor->start();
    }
}

void PasteboardWatcher::handlePasteboardChange()
{
    const int count = env_.pasteboard->changeCount();
    // An unchanged count means nothing was copied since the last check, and the pasteboard content
    // is not read.
    if (count == lastSystemPasteboardChangeCount) {
        return;
    }
    lastSystemPasteboardChangeCount = count;
    // The flag is consumed by the first change that sees it, so only one change is skipped.
    if (suppressNextClipboardSync) {
        suppressNextClipboardSync = false;
        logInfo(LogCategory::Clipboard, QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传"));
        return;
    }
    std::optional<QString> fingerprint;
    if (const auto text = env_.pasteboard->string()) {
        fingerprint = textFingerprint(*text);
    }
    // A copy whose text fingerprint equals the phone's last write is dropped even when its change
    // count differs, so re-copying the same text does not echo it back. Non-text content has no
    // fingerprint and always passes this test.
    if (fingerprint && lastInboundClipboardFingerprint && *fingerprint == *lastInboundClipboardFingerprint) {
        logInfo(LogCategory::Clipboard, QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传"));
        return;
    }
    logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板发生了变化"));
    updateOutboundContentStoreFromPasteboard();
}

void PasteboardWatcher::writePhoneText(const QString& text)
{
    // If a check runs while the write is under way, the raised flag makes it skip that change.
    suppressNextClipboardSync = true;
    if (!env_.pasteboard->clearAndWriteString(text)) {
        // After a failed write the flag is lowered again, so the next real change is not
        // swallowed.
        suppressNextClipboardSync = false;
        logWarn(LogCategory::Clipboard, QStringLiteral("写入来自 iOS 的文本到剪贴板失败"));
        return;
    }
    // Storing the count right after the write lets the next poll find no change, so the phone's
    // text is not sent back.
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    suppressNextClipboardSync = false;
    lastInboundClipboardFingerprint = textFingerprint(text);
    // The text itself never goes to the log: it may be a password.
    logInfo(LogCategory::Clipboard, QStringLiteral("已将来自 iOS 的文本写入剪贴板（%1 chars）").arg(text.size()));
}

void PasteboardWatcher::updateOutboundContentStoreFromPasteboard()
{
    // A missing reachability callback counts as an unreachable phone.
    if (!env_.isPhoneReachable || !env_.isPhoneReachable()) {
        logInfo(LogCategory::Clipboard, QStringLiteral("系统剪贴板变化：手机未连接，跳过同步"));
        return;
    }
}

void PasteboardWatcher::handleScreenshotDetected(const QString& path)
{
    QVariantMap info;
    // The screenshot is posted with a file URL and the screenshot flag only, without an item ID or
    // source.
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), QUrl::fromLocalFile(path));
    info.insert(QString::fromLatin1(Notifications::KeyIsScreenshot), true);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

} // namespace tn
