#pragma once

#include <QString>

namespace tn {

// The folder in which the desktop's own tools save screenshots.
class ScreenshotLocationProvider {
public:
    virtual ~ScreenshotLocationProvider() = default;
    // Asked anew at every scan, so a change of the setting takes effect at once.
    virtual QString screenshotDirectory() = 0;
};

} // namespace tn
