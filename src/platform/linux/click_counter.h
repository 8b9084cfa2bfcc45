#pragma once

#include <QPointF>
#include <QtGlobal>

namespace tn {

// X11 reports presses without a click count; this makes one the way toolkits do: a press of the same
// button within the double-click interval and distance of the previous press continues the series,
// anything else starts a new one. Times are the server's milliseconds (they wrap after 49 days).
class ClickCounter {
public:
    // The count of this press (1 for a single click).
    int press(int button, QPointF position, quint32 timeMs, int intervalMs, double maxDistance);
    // The count of the last press of button, for its release; 1 when unknown.
    int countForRelease(int button) const { return button == lastButton_ ? lastCount_ : 1; }

private:
    int lastButton_ = 0;
    QPointF lastPosition_;
    quint32 lastTime_ = 0;
    int lastCount_ = 0;
};

} // namespace tn
