#pragma once

#include <QPointF>
#include <QtGlobal>

#include <functional>

namespace tn {

// A pointer button event seen anywhere on the desktop. Positions are global, in logical pixels.
struct PointerEvent {
    enum class Action { Down, Dragged, Up };
    enum class Button { Left, Right, Other };

    Action action = Action::Down;
    Button button = Button::Left;
    QPointF position;
    // Presses of this button in a row within the desktop's double-click interval and distance; an Up
    // carries the count of its press, a Dragged event 0.
    int clickCount = 0;
};

// A key press seen anywhere on the desktop. It is handed to the handler by value and must never be
// logged or kept: a global key monitor sees every keystroke of the session.
struct KeyPress {
    // Modifier bits, as the X11 core protocol numbers them.
    enum Modifier : quint32 {
        Shift = 0x01,
        CapsLock = 0x02,
        Control = 0x04,
        Alt = 0x08,     // Mod1
        NumLock = 0x10, // Mod2
        Mod3 = 0x20,
        Super = 0x40,   // Mod4
        Mod5 = 0x80,    // often AltGr
    };
    quint32 modifiers = 0;
    // The character the key gives without modifiers in the keyboard's (first) layout, level 0, lower-cased;
    // 0 when it gives none the monitor can name.
    char32_t baseCharacter = 0;
};

// Watches pointer buttons, drags and key presses in every window of the session, ours included, and
// delivers them on the main thread in the order they happened. Main thread only.
class GlobalInputMonitor {
public:
    struct Handlers {
        std::function<void(const PointerEvent&)> pointer;
        std::function<void(const KeyPress&)> keyPress;
    };

    virtual ~GlobalInputMonitor() = default;
    // Starts delivering to handlers; false when the session's input cannot be observed (the
    // implementation logs why, once). Starting a running monitor replaces its handlers.
    virtual bool start(Handlers handlers) = 0;
    // Stops delivering; no handler is called after it returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace tn
