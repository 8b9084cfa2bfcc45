#pragma once

#include "platform/active_app_provider.h"

namespace tn {

// The active window as the window manager publishes it (EWMH): _NET_ACTIVE_WINDOW on the root window,
// then that window's WM_CLASS (its class part is the identifier) and _NET_WM_PID. Asks over the
// application's own X11 connection, a few round trips per call. Without a window manager (or outside an
// X11 session) there is no active window: none. Main thread only.
class X11ActiveAppProvider final : public ActiveAppProvider {
public:
    std::optional<ActiveApp> activeApplication() const override;
};

} // namespace tn
