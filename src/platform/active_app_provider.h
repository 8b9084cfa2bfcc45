#pragma once

#include <QString>

#include <optional>

namespace tn {

// The application of the active window.
struct ActiveApp {
    // What names the application to block lists: its window class on X11 (e.g. "firefox", "Thunar").
    QString identifier;
    // 0 when the window does not say.
    qint64 pid = 0;
};

class ActiveAppProvider {
public:
    virtual ~ActiveAppProvider() = default;
    // None when no window is active or the session cannot tell. Main thread; answers at once.
    virtual std::optional<ActiveApp> activeApplication() const = 0;
};

} // namespace tn
