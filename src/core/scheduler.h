#pragma once

#include "core/durations.h"

#include <functional>
#include <memory>

namespace tn {

// A timer made by a Scheduler. It fires on the thread that made it; destroying it cancels it.
class SchedulerTimer {
public:
    virtual ~SchedulerTimer() = default;
    // (Re)starts the timer: it fires once after interval, and then every interval when repeating.
    virtual void start(Ms interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Monotonic time and timers for components whose timing tests drive by hand (see ManualScheduler in the
// test support). system() is the real one: a steady clock and QTimer on the calling thread's event loop.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Seconds of a monotonic clock (unaffected by changes of the wall clock); only differences mean anything.
    virtual double uptime() const = 0;
    virtual std::unique_ptr<SchedulerTimer> makeTimer(bool repeating, std::function<void()> onFire) = 0;

    static Scheduler& system();
};

} // namespace tn
