#pragma once

#include <QRect>
#include <QtGlobal>

#include <optional>

namespace tn {

// Where a top-level window lies on the desktop.
class WindowBounds {
public:
    virtual ~WindowBounds() = default;
    // Global, logical pixels, top-left origin; none when the window is gone or the session cannot say.
    virtual std::optional<QRect> bounds(quint32 windowId) = 0;
};

} // namespace tn
