#pragma once

namespace tn {

// Whether this session lets the application read the screen's content without asking the user.
class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    virtual bool isGranted() = 0;
};

} // namespace tn
