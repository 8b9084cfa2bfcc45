#pragma once

#include <memory>

namespace tn {

// The desktop's privacy permissions that the application needs: reading other applications' selected
// text (Accessibility) and capturing the screen. Main thread only; every call returns at once.
class PermissionPort {
public:
    enum class Kind { Accessibility, ScreenCapture };

    virtual ~PermissionPort() = default;

    // Whether the permission is granted now. Never prompts.
    virtual bool isGranted(Kind kind) const = 0;
    // Asks the desktop for the permission, prompting the user where the desktop has a prompt; answers
    // whether it is granted now.
    virtual bool request(Kind kind) = 0;
    // Opens the desktop's settings page for the permission. False when the desktop has none to open
    // (the request is then skipped).
    virtual bool openSettings(Kind kind) = 0;

    // The implementation for this platform.
    static std::shared_ptr<PermissionPort> createDefault();
};

} // namespace tn
