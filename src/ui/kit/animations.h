#pragma once

class QAbstractAnimation;
class QWidget;

namespace tn {

// The interface's animations (fades, spinners). One switch for the whole process: tests turn it off so
// that every state is reached at once.
class Animations {
public:
    static bool enabled();
    static void setEnabled(bool on);

    // Fades the widget in over ms milliseconds (ease in and out); at once when animations are off.
    static void fadeIn(QWidget* widget, int ms);

    // Stops the animation without a word to anyone: its signals are disconnected first. For the
    // destructor of a widget whose animation's handlers touch other objects: a running animation that
    // is deleted among the widget's children still signals, after the objects before it are gone.
    static void halt(QAbstractAnimation* animation);
};

} // namespace tn
