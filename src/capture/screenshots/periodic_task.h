#pragma once

#include "core/scheduler.h"

#include <functional>

namespace tn {

// Runs a step every interval on the scheduler until it is destroyed; the first step comes one interval
// after creation. A step may destroy the task. Main thread.
class PeriodicTask {
public:
    PeriodicTask(Scheduler& scheduler, Ms interval, std::function<void()> step)
        : scheduler_(scheduler)
        , interval_(interval)
        , step_(std::move(step))
    {
        arm();
    }
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

private:
    void arm()
    {
        next_ = scheduler_.schedule(interval_, [this] {
            arm();
            step_();
        });
    }

    Scheduler& scheduler_;
    Ms interval_;
    std::function<void()> step_;
    ScheduledTask next_;
};

} // namespace tn
