#include "capture/pasteboard_watcher.h"

#include "capture/capture_services.h"
#include "core/app_logger.h"
#include "lan/lan_link.h"

namespace tn {

void installCaptureHooks(ServerController& controller)
{
    controller.captureHooks.handOnPasteboardChange = [&controller] { updateOutboundContentStoreFromPasteboard(controller); };
    controller.captureHooks.startScreenshotMonitor = [](std::function<void(const QString&)> onDetected) {
        ScreenshotFileMonitor::shared().onScreenshotDetected = std::move(onDetected);
        ScreenshotFileMonitor::shared().start();
    };
}

void updateOutboundContentStoreFromPasteboard(ServerController& controller)
{
    // Only the LAN phone counts here so far; the clipboard-sync work puts the account session's rule in its
    // place, under which a phone online on the gateway counts as reachable too.
    if (!controller.isClientConnected.get()) {
        logInfo(QStringLiteral("剪贴板"), QStringLiteral("系统剪贴板变化：手机未连接，跳过同步"));
        return;
    }
}

} // namespace tn
