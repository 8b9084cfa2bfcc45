#pragma once

class QWindow;

namespace tn {

// What a small always-on-top panel asks of the window system.
class WindowHints {
public:
    // The window shows on every workspace. Call before each show: a hidden window loses the hint.
    static void showOnAllWorkspaces(QWindow* window);
    // Whether see-through windows are blended with what lies below (on X11: a compositing manager runs).
    // Without it their clear parts show black, so a panel keeps to its own shape instead.
    static bool hasCompositor();
};

} // namespace tn
