/*
 * Counts clicks from X11 presses by keeping the last press's button, position, time and count,
 * which each press either extends or restarts at one.
 */
#include "platform/linux/click_counter.h"

#include <cmath>

namespace tn {

int ClickCounter::press(int button, QPointF position, quint32 timeMs, int intervalMs, double maxDistance)
{
    // Example: last 4294967290, now 10 gives 16 ms.
    const quint32 elapsed = timeMs - lastTime_; // unsigned: right across the wrap
    const double distance = std::hypot(position.x() - lastPosition_.x(), position.y() - lastPosition_.y());
    const bool continues = lastCount_ > 0 && button == lastButton_ && elapsed <= quint32(intervalMs)
        && distance <= maxDistance;
    lastCount_ = continues ? lastCount_ + 1 : 1;
    lastButton_ = button;
    lastPosition_ = position;
    lastTime_ = timeMs;
    return lastCount_;
}

} // namespace tn
