#pragma once

#include "core/scheduler.h"

#include <map>
#include <memory>
#include <utility>

namespace tn::test {

// Virtual time: work runs only inside advance(), in deadline order (equal deadlines in the order they
// were scheduled), each with nowMs() at its deadline.
class FakeScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return now_; }

    ScheduledTask schedule(Ms delay, std::function<void()> fn) override
    {
        const auto key = std::make_pair(now_ + delay.count(), seq_++);
        queue_.emplace(key, std::move(fn));
        return ScheduledTask([this, key, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) {
                queue_.erase(key);
            }
        });
    }

    void advance(Ms by)
    {
        const qint64 end = now_ + by.count();
        while (!queue_.empty() && queue_.begin()->first.first <= end) {
            auto it = queue_.begin();
            now_ = it->first.first;
            auto fn = std::move(it->second);
            queue_.erase(it);
            fn();
        }
        now_ = end;
    }

    // Work not yet run.
    int pendingCount() const { return static_cast<int>(queue_.size()); }
    // The deadline of the earliest pending work, -1 when none.
    qint64 nextDeadline() const { return queue_.empty() ? -1 : queue_.begin()->first.first; }

private:
    qint64 now_ = 0;
    quint64 seq_ = 0;
    std::map<std::pair<qint64, quint64>, std::function<void()>> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn::test
