#pragma once

#include "platform/global_input_monitor.h"

#include <QPointF>

#include <optional>

namespace tn {

// The gestures that usually end a text selection.
enum class SelectionGesture { None, Drag, MultiClick };

// Turns the pointer events of every button into selection gestures: a press and release more than the
// threshold apart (or any drag beyond it) is a drag, whatever the button; a left release with a click
// count of 2 or more is a multi-click. Pure; the caller logs and schedules.
class SelectionGestureDetector {
public:
    explicit SelectionGestureDetector(double dragThreshold = 6.0) : threshold_(dragThreshold) {}

    // The gesture an event completes (only an Up completes one).
    SelectionGesture handle(const PointerEvent& event);
    // Forgets the press and the drag, as after a release.
    void reset();

private:
    bool isBeyondThreshold(const QPointF& a, const QPointF& b) const;

    double threshold_;
    std::optional<QPointF> lastMouseDown_;
    bool didDragSinceMouseDown_ = false;
};

// Ctrl+A: Control held with Shift, Caps Lock, Alt, Super, Mod3 and Mod5 released (Num Lock does not
// matter), on the key whose level-0 character is "a" in the active layout.
bool isSelectAllShortcut(const KeyPress& key);

} // namespace tn
