// The capture services of the running application, composed of this desktop's platform layers.
#include "capture/capture_platform.h"

#include "capture/content_aware_screenshot_service.h"
#include "capture/lasso_screenshot_service.h"
#include "capture/mouse_shake_screenshot_service.h"
#include "capture/private_temp_store.h"
#include "capture/screenshot_file_monitor.h"
#include "capture/screenshot_post_processor.h"
#include "capture/trajectory_data_collector.h"
#include "core/scheduler.h"
#include "platform/file_revealer.h"
#include "platform/linux/screenshot_location_linux.h"
#include "platform/linux/x11_desktop.h"
#include "platform/qt/qt_screens.h"

namespace tn {

namespace {

// The file manager is reached over the session bus only when the user first asks to see a folder.
class OnDemandRevealer final : public FileRevealer {
public:
    // The default revealer is created on the first reveal and reused for each later one.
    void reveal(const QString& localPath) override
    {
        if (!revealer_) {
            revealer_ = FileRevealer::createDefault();
        }
        revealer_->reveal(localPath);
    }

private:
    // Stays null until the first reveal, so nothing is created while no folder is shown.
    std::shared_ptr<FileRevealer> revealer_;
};

} // namespace

CapturePlatform& CapturePlatform::shared()
{
    // Each platform object is a function-local static, built on the first shared() call and kept
    // for the process. The CapturePlatform below refers to them, so they must outlive it, which
    // statics declared first do.
    static PointerStateX11 pointer;
    static WindowAtPointX11 windowAtPoint;
    static WindowBoundsX11 windowBounds;
    static QtScreenList screens;
    static QtScreenGrabber grabber;
    static QtScreenCaptureAccess captureAccess;
    static ScreenshotLocationLinux screenshotLocation;
    static OnDemandRevealer revealer;
    // Processed screenshots go into the private store; the router deletes each once its send has ended.
    static ScreenshotPostProcessor postProcessor([](const QByteArray& bytes, const QString& extension) {
        return PrivateTempStore::shared().writeCaptureFile(extension, bytes);
    });
    static CapturePlatform platform{pointer,       windowAtPoint,      windowBounds, screens,      grabber,
                                    captureAccess, screenshotLocation, revealer,     postProcessor};
    return platform;
}

ScreenshotFileMonitor& ScreenshotFileMonitor::shared()
{
    // The monitor gets the platform's screenshot location and the main scheduler; the third member
    // is left default.
    static ScreenshotFileMonitor monitor({&CapturePlatform::shared().screenshotLocation, &Scheduler::main(), {}});
    return monitor;
}

MouseShakeScreenshotService& MouseShakeScreenshotService::shared()
{
    // The platform is looked up on every call, but the service is built only on the first, from
    // that call's references.
    CapturePlatform& p = CapturePlatform::shared();
    static MouseShakeScreenshotService service(
        {&p.pointer, &p.windowAtPoint, &p.windowBounds, &p.screens, &p.grabber, &p.captureAccess, &p.postProcessor, &Scheduler::main()});
    return service;
}

LassoScreenshotService& LassoScreenshotService::shared()
{
    CapturePlatform& p = CapturePlatform::shared();
    // The lasso trigger needs only the pointer, the screens and the main scheduler.
    static LassoScreenshotService service({&p.pointer, &p.screens, &Scheduler::main()});
    return service;
}

ContentAwareScreenshotService& ContentAwareScreenshotService::shared()
{
    CapturePlatform& p = CapturePlatform::shared();
    static ContentAwareScreenshotService service({&p.pointer, &p.screens, &Scheduler::main()});
    return service;
}

TrajectoryDataCollector& TrajectoryDataCollector::shared()
{
    // Only the revealer is given; the first two members are left default.
    static TrajectoryDataCollector collector({{}, {}, &CapturePlatform::shared().revealer});
    return collector;
}

} // namespace tn
