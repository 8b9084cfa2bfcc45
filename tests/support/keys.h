#pragma once

#include "support/wait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace tn::test {

// Where the tests' key times start: far from the times Qt gives the keys QTest sends, so the two never
// meet.
constexpr quint64 KeyClock = 1'000'000'000;

// The ways a held key reaches the application.
enum class HeldKey {
    Marked,      // pairs of release and press that Qt marks as repeats
    TimedPairs,  // X11 as Qt often passes it on: pairs of release and press, unmarked, each pair stamped alike
    PressesOnly, // X11 with detectable auto-repeat: presses, then one release
};

inline const char* heldKeyName(HeldKey how)
{
    switch (how) {
    case HeldKey::Marked: return "repeats marked";
    case HeldKey::TimedPairs: return "unmarked release and press pairs";
    case HeldKey::PressesOnly: return "presses only";
    }
    return "";
}

// The text a key event of the keys the tests press carries.
inline QString keyText(Qt::Key key)
{
    return key == Qt::Key_Space ? QStringLiteral(" ")
        : (key == Qt::Key_Return || key == Qt::Key_Enter) ? QStringLiteral("\r")
                                                          : QString();
}

// One key event as the platform delivers it: to the window, which hands it to its popup or focus widget.
inline void sendKey(QWindow* window, QEvent::Type type, Qt::Key key, quint64 time, bool autoRepeat = false,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers, keyText(key), autoRepeat);
    event.setTimestamp(time);
    QApplication::sendEvent(window, &event);
    processEvents();
}

// A fresh press and its release, `time` apart from the last event.
inline void tapKey(QWindow* window, Qt::Key key, quint64 time, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendKey(window, QEvent::KeyPress, key, time, false, modifiers);
    sendKey(window, QEvent::KeyRelease, key, time + 8, false, modifiers);
}

// A key held from `time` on, repeating `repeats` times at the usual pace before it is let go, its events
// handed to `send(type, time, autoRepeat)`.
template <typename Send>
void holdKeyWith(Send send, HeldKey how, quint64 time, int repeats = 20)
{
    send(QEvent::KeyPress, time, false);
    quint64 at = time + 500; // the delay before the first repeat
    for (int i = 0; i < repeats; ++i, at += 40) {
        if (how != HeldKey::PressesOnly) {
            send(QEvent::KeyRelease, at, how == HeldKey::Marked);
        }
        send(QEvent::KeyPress, at, how == HeldKey::Marked);
    }
    send(QEvent::KeyRelease, at + 15, false);
}

// The same, sent to the window.
inline void holdKey(QWindow* window, Qt::Key key, HeldKey how, quint64 time, int repeats = 20,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    holdKeyWith([&](QEvent::Type type, quint64 at, bool autoRepeat) { sendKey(window, type, key, at, autoRepeat, modifiers); },
                how, time, repeats);
}

} // namespace tn::test
