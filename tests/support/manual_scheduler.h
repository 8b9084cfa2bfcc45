#pragma once

#include "core/scheduler.h"

#include <map>

namespace tn::test {

// Virtual time for timer-driven components: uptime() starts at `start` and moves only with advance(), which
// fires every timer that falls due on the way, in time order (ties in creation order), each at its own
// moment of virtual time.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(double start = 1000.0) : now_(start) {}

    double uptime() const override { return now_; }

    std::unique_ptr<SchedulerTimer> makeTimer(bool repeating, std::function<void()> onFire) override
    {
        return std::make_unique<Timer>(*this, repeating, std::move(onFire));
    }

    // Moves virtual time forward by seconds, firing what falls due.
    void advance(double seconds)
    {
        const double target = now_ + seconds;
        for (;;) {
            Timer* due = nullptr;
            for (auto& [id, timer] : timers_) {
                if (timer->active && timer->deadline <= target + 1e-9 && (!due || timer->deadline < due->deadline)) {
                    due = timer;
                }
            }
            if (!due) {
                break;
            }
            now_ = std::max(now_, due->deadline);
            if (due->repeating) {
                due->deadline += due->interval;
            } else {
                due->active = false;
            }
            auto fire = due->onFire; // the callback may destroy the timer
            fire();
        }
        now_ = target;
    }

    // Timers that are running now.
    int activeTimers() const
    {
        int n = 0;
        for (const auto& [id, timer] : timers_) {
            n += timer->active ? 1 : 0;
        }
        return n;
    }

private:
    struct Timer final : SchedulerTimer {
        Timer(ManualScheduler& owner, bool repeating, std::function<void()> onFire)
            : owner(owner), id(owner.nextId_++), repeating(repeating), onFire(std::move(onFire))
        {
            owner.timers_.emplace(id, this);
        }
        ~Timer() override { owner.timers_.erase(id); }
        void start(Ms ms) override
        {
            interval = static_cast<double>(ms.count()) / 1000.0;
            deadline = owner.now_ + interval;
            active = true;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        ManualScheduler& owner;
        int id;
        bool repeating;
        std::function<void()> onFire;
        double interval = 0;
        double deadline = 0;
        bool active = false;
    };

    double now_;
    int nextId_ = 0;
    std::map<int, Timer*> timers_;
};

} // namespace tn::test
