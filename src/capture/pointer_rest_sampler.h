#pragma once

#include "capture/screen_geometry.h"
#include "core/scheduler.h"

#include <functional>
#include <vector>

namespace tn {

// The sampling step shared by the lasso and content-aware triggers: a pointer position is taken when it has
// moved at least minMovementStep from the last one taken (the first is always taken); positions older than
// sampleWindow are dropped; every taken position re-arms a one-shot rest timer, so onRest runs once the
// pointer has rested restDelay after its last taken position.
//
// Main thread; times come from the scheduler's monotonic clock.
class PointerRestSampler {
public:
    struct Config {
        double minMovementStep = 2;
        double sampleWindow = 3.0;
        Ms restDelay{800};
    };
    struct Sample {
        PointD position;
        double timestamp = 0; // seconds
    };

    PointerRestSampler(Scheduler& scheduler, Config config, std::function<void()> onRest);

    // Offers one pointer position; true when it was taken.
    bool sample(const PointD& position);
    // Forgets the positions and disarms the rest timer.
    void clear();

    const std::vector<Sample>& samples() const { return samples_; }

private:
    Scheduler& scheduler_;
    Config config_;
    std::function<void()> onRest_;
    std::vector<Sample> samples_;
    ScheduledTask rest_;
};

} // namespace tn
