#pragma once

#include "capture/screenshots/desktop_pointer.h"
#include "capture/screenshots/screen_geometry.h"
#include "core/scheduler.h"

#include <functional>
#include <memory>
#include <vector>

namespace tn {

class PointerState;
class ScreenList;

// The pointer a trigger samples: any may be null (no pointer: no readings; no scheduler: Scheduler::main();
// no input: the buttons of each reading).
struct PointerSamplingEnvironment {
    PointerState* pointer = nullptr;
    ScreenList* screens = nullptr;
    Scheduler* scheduler = nullptr;
    GlobalInputMonitor* input = nullptr; // button presses and releases, for the triggers that heed buttons
};

struct PointerRestSamplerConfig {
    double minMovementStep = 2; // points
    double sampleWindow = 3.0; // seconds of samples kept
    Ms restDelay{800};
    double pollFrequency = 30; // readings a second while the pointer moves
};

// The sampling the lasso and content-aware triggers share. While polling it reads the global pointer (see
// PointerPoll) and hands every reading to its owner, which offers positions to sample(): a position is taken
// when it has moved at least minMovementStep from the last one taken (the first is always taken); positions
// older than sampleWindow are dropped; every taken position re-arms a one-shot rest timer, so onRest runs
// once the pointer has rested restDelay after its last taken position.
//
// Main thread; times come from the scheduler's monotonic clock.
class PointerRestSampler {
public:
    using Config = PointerRestSamplerConfig;
    struct Sample {
        PointD position;
        double timestamp = 0; // seconds
    };

    using Environment = PointerSamplingEnvironment;

    PointerRestSampler(Environment environment, Config config, std::function<void()> onRest);
    ~PointerRestSampler();

    // Starts reading the pointer; false (and nothing changes) when it already does.
    bool startPolling(std::function<void(const DesktopPointer::Reading&)> onReading);
    // Stops reading, forgets the positions and disarms the rest timer.
    void stopPolling();
    bool isPolling() const { return poll_ != nullptr; }

    // Offers one pointer position; true when it was taken.
    bool sample(const PointD& position);
    // Forgets the positions and disarms the rest timer.
    void clear();

    const std::vector<Sample>& samples() const { return samples_; }

private:
    Scheduler& scheduler_;
    DesktopPointer pointer_;
    Config config_;
    std::function<void()> onRest_;
    std::vector<Sample> samples_;
    ScheduledTask rest_;
    std::unique_ptr<PointerPoll> poll_;
};

} // namespace tn
