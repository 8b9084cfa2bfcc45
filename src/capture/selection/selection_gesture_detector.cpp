/*
 * Classifies pointer events into selection gestures by keeping the last press position and whether
 * a drag went past the threshold since then. Only a release yields a gesture, and it clears that
 * state first, so the next press starts fresh. isSelectAllShortcut separately tests a key press
 * for Control with the "a" key.
 */
#include "capture/selection/selection_gesture_detector.h"

#include <QChar>

#include <cmath>

namespace tn {

bool SelectionGestureDetector::isBeyondThreshold(const QPointF& a, const QPointF& b) const
{
    // The distance must be strictly greater than the threshold. With the default 6, a move of
    // (3,4) is 5 and stays a click, while (6,8) is 10 and counts as a drag.
    return std::hypot(a.x() - b.x(), a.y() - b.y()) > threshold_;
}

void SelectionGestureDetector::reset()
{
    lastMouseDown_.reset();
    didDragSinceMouseDown_ = false;
}

SelectionGesture SelectionGestureDetector::handle(const PointerEvent& event)
{
    using Action = PointerEvent::Action;
    switch (event.action) {
    case Action::Down:
        lastMouseDown_ = event.position;
        didDragSinceMouseDown_ = false;
        return SelectionGesture::None;
    case Action::Dragged:
        // A drag whose press came before we watched still counts.
        if (!lastMouseDown_ || isBeyondThreshold(event.position, *lastMouseDown_)) {
            didDragSinceMouseDown_ = true;
        }
        return SelectionGesture::None;
    case Action::Up:
        break;
    }

    // These are copied before reset(), so the decision below still sees this press. Because reset
    // runs on every Up, one press never reports two gestures.
    const std::optional<QPointF> down = lastMouseDown_;
    const bool dragged = didDragSinceMouseDown_;
    reset();
    const bool multiClick = event.button == PointerEvent::Button::Left && event.clickCount >= 2;
    // A drag wins over a multi-click: a double-click whose release lands beyond the threshold
    // returns Drag.
    if (dragged || (down && isBeyondThreshold(event.position, *down))) {
        return SelectionGesture::Drag;
    }
    return multiClick ? SelectionGesture::MultiClick : SelectionGesture::None;
}

bool isSelectAllShortcut(const KeyPress& key)
{
    constexpr quint32 coreModifiers = 0xFF;
    // Num Lock is masked out so Ctrl+A still matches while it is on. Any other modifier in the
    // mask leaves held unequal to Control.
    const quint32 held = key.modifiers & coreModifiers & ~quint32(KeyPress::NumLock);
    return held == KeyPress::Control && QChar::toLower(key.baseCharacter) == U'a';
}

} // namespace tn
