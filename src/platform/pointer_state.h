#pragma once

#include <QPointF>

#include <optional>

namespace tn {

// The pointer as the whole desktop sees it, whichever application has it: where it is and which of the
// three main buttons are held (the wheel is not a button here).
struct PointerReading {
    QPointF position; // global, in logical pixels, origin at the primary screen's top-left corner
    unsigned buttons = 0; // bit 0 left, bit 1 middle, bit 2 right
};

class PointerState {
public:
    virtual ~PointerState() = default;
    // None when the session gives no global pointer (a session that is not X11).
    virtual std::optional<PointerReading> read() = 0;
};

} // namespace tn
