#pragma once

#include "core/scheduler.h"

namespace tn {

// A scheduler on the boot clock (CLOCK_BOOTTIME), which goes on counting while the machine is suspended,
// so an hourly task runs as soon as the hour has passed in real time, not an hour of waking time later.
// Each piece of work waits on a timerfd watched by the main thread's event loop; where no timerfd can be
// made the work falls back to the main scheduler. Main thread only.
class BootClockScheduler final : public Scheduler {
public:
    qint64 nowMs() const override;
    ScheduledTask schedule(Ms delay, std::function<void()> fn) override;

    static BootClockScheduler& shared();
};

} // namespace tn
