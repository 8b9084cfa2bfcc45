#pragma once

#include "core/app_error.h"

#include <QImage>
#include <QString>

namespace tn {

// One frame of a whole screen, without the pointer.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // screenName as ScreenList gives it. The image is in device pixels.
    virtual Result<QImage> grab(const QString& screenName) = 0;
};

} // namespace tn
