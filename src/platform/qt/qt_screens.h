#pragma once

#include "platform/screen_capture_access.h"
#include "platform/screen_grabber.h"
#include "platform/screen_list.h"

namespace tn {

// The screens as Qt knows them (QGuiApplication::screens(); the primary one first). Main thread.
class QtScreenList final : public ScreenList {
public:
    std::vector<ScreenInfo> screens() const override;
};

// QScreen::grabWindow(0): the whole screen from the display server (an X GetImage of the root window, which
// never holds the pointer). Main thread.
class QtScreenGrabber final : public ScreenGrabber {
public:
    Result<QImage> grab(const QString& screenName) override;
};

// X11 lets any client read the screen: granted on the xcb platform, refused elsewhere (a Wayland session
// shows the screen only through the desktop portal's interactive dialog).
class QtScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool isGranted() override;
};

} // namespace tn
