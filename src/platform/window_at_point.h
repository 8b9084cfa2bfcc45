#pragma once

#include <QPoint>
#include <QtGlobal>

#include <optional>

namespace tn {

// The front-most top-level window under a point of the desktop.
class WindowAtPoint {
public:
    virtual ~WindowAtPoint() = default;
    // point: global, logical pixels, top-left origin. None when no window is there or the session cannot say.
    virtual std::optional<quint32> windowAt(const QPoint& point) = 0;
};

} // namespace tn
