#pragma once

namespace tn {

// The floating drop panel. It comes into existence the first time the main window is closed or
// brought forward; creating it installs its drag monitors.
class MiniFloatPanel {
public:
    static MiniFloatPanel& shared();
    // How many panels were created in this process (0 or 1).
    static int creationCount();

    void hide();

private:
    MiniFloatPanel();
};

} // namespace tn
