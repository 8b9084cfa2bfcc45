#pragma once

#include "capture/desktop_pointer.h"
#include "capture/pointer_rest_sampler.h"

#include <memory>

namespace tn {

class PointerState;
class Scheduler;
class ScreenList;

struct ContentAwareScreenshotConfig {
    double pollFrequency = 30; // samples a second
    double sampleWindow = 3.0; // seconds of samples kept
    double minMovementStep = 2; // points
    double dwellThreshold = 0.8; // seconds of rest before the dwell step
};

struct ContentAwareScreenshotEnvironment {
    PointerState* pointer = nullptr;
    ScreenList* screens = nullptr;
    Scheduler* scheduler = nullptr; // Scheduler::main() when null
};

// The screenshot trigger of the content-aware mode, the mode of every launch. While monitoring it samples
// the global pointer 30 times a second (4 times while it rests, see PointerPoll) and, once the pointer has
// dwelt 0.8 s after moving, logs that hot-zone capture is switched off; it captures nothing. While a button
// is held it forgets its samples and waits.
//
// Main thread; times from the scheduler's monotonic clock. A null pointer or screen list samples nothing.
class ContentAwareScreenshotService {
public:
    using Config = ContentAwareScreenshotConfig;
    using Environment = ContentAwareScreenshotEnvironment;

    static ContentAwareScreenshotService& shared();
    explicit ContentAwareScreenshotService(Environment environment = {}, Config config = {});
    virtual ~ContentAwareScreenshotService();
    ContentAwareScreenshotService(const ContentAwareScreenshotService&) = delete;
    ContentAwareScreenshotService& operator=(const ContentAwareScreenshotService&) = delete;

    // Tested by every tick and by the dwell step; the runtime controller sets it before each start.
    bool isEnabled = true;

    virtual void startMonitoring();
    // Stops sampling, forgets the samples and logs.
    virtual void stopMonitoring();
    bool isMonitoring() const { return pollTimer_ != nullptr; }
    // One sampling step with a pointer position (bottom-left space) and the held buttons.
    void sampleMouse(const PointD& position, unsigned buttons);
    const PointerRestSampler& sampler() const { return sampler_; }

private:
    void dwellTimerFired();

    Config config_;
    Environment env_;
    DesktopPointer pointer_;
    PointerRestSampler sampler_;
    std::unique_ptr<PointerPoll> pollTimer_;
};

} // namespace tn
