#pragma once

namespace tn {

class PointerState;
class ScreenCaptureAccess;
class ScreenGrabber;
class ScreenList;
class ScreenshotLocationProvider;
class ScreenshotPostProcessor;
class WindowAtPoint;
class WindowBounds;

// The desktop as the shared capture services see it: one instance of each platform layer for the running
// application (X11 pointer and windows, Qt screens, the Linux screenshot folder), and the post-processor
// that writes into the private temporary store. Created on first use, main thread.
struct CapturePlatform {
    PointerState& pointer;
    WindowAtPoint& windowAtPoint;
    WindowBounds& windowBounds;
    ScreenList& screens;
    ScreenGrabber& grabber;
    ScreenCaptureAccess& captureAccess;
    ScreenshotLocationProvider& screenshotLocation;
    ScreenshotPostProcessor& postProcessor;

    static CapturePlatform& shared();
};

} // namespace tn
