#pragma once

#include "platform/pointer_state.h"
#include "platform/window_at_point.h"
#include "platform/window_bounds.h"

namespace tn {

// The pointer and the top-level windows, asked of the X server the application shows its windows on. Each
// call is one round trip on an xcb connection kept for these questions, on the main thread. Unless the
// application runs on the xcb platform every call answers none.
//
// X reports device pixels; they are turned into logical pixels with the primary screen's device pixel ratio.
class PointerStateX11 final : public PointerState {
public:
    std::optional<PointerReading> read() override;
};

// The child of the root window under the point: the top-level window there, or the frame the window manager
// put around it; the X server takes the stacking order into account.
class WindowAtPointX11 final : public WindowAtPoint {
public:
    std::optional<quint32> windowAt(const QPoint& point) override;
};

// The window's size and its origin translated into the root window's coordinates.
class WindowBoundsX11 final : public WindowBounds {
public:
    std::optional<QRect> bounds(quint32 windowId) override;
};

} // namespace tn
