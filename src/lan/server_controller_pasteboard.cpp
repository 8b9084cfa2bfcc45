// The server controller's watch of the pasteboard: it recognises changes by the change count and never
// hands on the text the phone has just written.
#include "core/app_logger.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "lan/lan_link.h"
#include "platform/pasteboard.h"

#include <QTimer>
#include <QUrl>

namespace tn {

void ServerController::startClipboardWatch()
{
    // The count at start becomes the baseline, so a change made before the watch began is never
    // handed on.
    lastSystemPasteboardChangeCount = env_.pasteboard->changeCount();
    // One poll timer for the life of the controller, however often the server is started.
    if (!pasteboardPoll_) {
        pasteboardPoll_ = std::make_unique<QTimer>();
        pasteboardPoll_->setInterval(config_.pasteboardPollInterval);
        // The timer is also the connection's context, so destroying it ends the connection too.
        QObject::connect(pasteboardPoll_.get(), &QTimer::timeout, pasteboardPoll_.get(), [this] { handlePasteboardChange(); });
    }
    // Checking isActive avoids restarting a timer that already runs, which would push its next
    // tick back.
    if (!pasteboardPoll_->isActive()) {
        pasteboardPoll_->start();
    }
    if (captureHooks.startScreenshotMonitor) {
        // The monitor may call back after the controller is gone; the weak pointer to alive_ turns
        // such calls into nothing.
        std::weak_ptr<bool> alive = alive_;
        captureHooks.startScreenshotMonitor([this, alive](const QString& path) {
            if (alive.lock()) {
                handleScreenshotDetected(path);
            }
        });
    }
}

void ServerController::handlePasteboardChange()
{
    const QString category = QStringLiteral("剪贴板");
    const int count = env_.pasteboard->changeCount();
    if (count == lastSystemPasteboardChangeCount) {
        return;
    }
    lastSystemPasteboardChangeCount = count;
    // The flag absorbs exactly one count change after a phone write, whatever that change holds.
    if (suppressNextClipboardSync) {
        suppressNextClipboardSync = false;
        logInfo(category, QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传"));
        return;
    }
    // A fingerprint hook takes precedence over fingerprinting the plain text; with neither, the
    // fingerprint stays empty and the change is handed on.
    std::optional<QString> fingerprint;
    if (captureHooks.pasteboardFingerprint) {
        fingerprint = captureHooks.pasteboardFingerprint();
    } else if (const auto text = env_.pasteboard->string()) {
        fingerprint = textFingerprint(*text);
    }
    // Content equal to the last phone write is still treated as that write, even once the
    // suppression flag is spent.
    if (fingerprint && lastInboundClipboardFingerprint && *fingerprint == *lastInboundClipboardFingerprint) {
        logInfo(category, QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传"));
        return;
    }
    logInfo(category, QStringLiteral("系统剪贴板发生了变化"));
    if (captureHooks.handOnPasteboardChange) {
        captureHooks.handOnPasteboardChange();
    }
}

void ServerController::handleScreenshotDetected(const QString& path)
{
    QVariantMap info;
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), QUrl::fromLocalFile(path));
    info.insert(QString::fromLatin1(Notifications::KeyIsScreenshot), true);
    // Posted with no sender, carrying the file URL and the screenshot flag.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

} // namespace tn
