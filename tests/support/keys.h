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

// One key event as the platform delivers it: to the window, which hands it to its popup or focus widget.
inline void sendKey(QWindow* window, QEvent::Type type, Qt::Key key, quint64 time, bool autoRepeat = false,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ")
        : (key == Qt::Key_Return || key == Qt::Key_Enter) ? QStringLiteral("\r")
                                                          : QString();
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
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

// A key held from `time` on, repeating `repeats` times at the usual pace before it is let go.
inline void holdKey(QWindow* window, Qt::Key key, HeldKey how, quint64 time, int repeats = 20,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendKey(window, QEvent::KeyPress, key, time, false, modifiers);
    quint64 at = time + 500; // the delay before the first repeat
    for (int i = 0; i < repeats; ++i, at += 40) {
        if (how != HeldKey::PressesOnly) {
            sendKey(window, QEvent::KeyRelease, key, at, how == HeldKey::Marked, modifiers);
        }
        sendKey(window, QEvent::KeyPress, key, at, how == HeldKey::Marked, modifiers);
    }
    sendKey(window, QEvent::KeyRelease, key, at + 15, false, modifiers);
}

} // namespace tn::test
