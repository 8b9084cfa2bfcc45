#pragma once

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
};

} // namespace tn
