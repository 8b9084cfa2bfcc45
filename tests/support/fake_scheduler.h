#pragma once

#include "core/scheduler.h"

#include <map>
#include <memory>
#include <utility>

namespace tn::test {

// A scheduler on a virtual clock: nothing runs until the test advances time.
class FakeScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return now_; }

    ScheduledTask schedule(Ms delay, std::function<void()> fn) override
    {
        auto alive = std::make_shared<bool>(true);
        const Key key{now_ + delay.count(), nextSeq_++};
        work_.emplace(key, Item{std::move(fn), alive});
        return ScheduledTask([this, key, alive] {
            if (std::exchange(*alive, false)) {
                work_.erase(key);
            }
        });
    }

    // Moves the clock forward, running every piece of work that falls due on the way (also work that
    // the work itself schedules), in deadline order.
    void advance(qint64 ms)
    {
        const qint64 end = now_ + ms;
        while (!work_.empty() && work_.begin()->first.first <= end) {
            auto node = work_.extract(work_.begin());
            now_ = std::max(now_, node.key().first);
            if (std::exchange(*node.mapped().alive, false)) {
                node.mapped().fn();
            }
        }
        now_ = end;
    }
    // Runs what is due now ("later" tasks).
    void runPending() { advance(0); }

    int pendingCount() const { return static_cast<int>(work_.size()); }

private:
    using Key = std::pair<qint64, quint64>;
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<bool> alive;
    };
    qint64 now_ = 1'000'000;
    quint64 nextSeq_ = 0;
    std::map<Key, Item> work_;
};

} // namespace tn::test
