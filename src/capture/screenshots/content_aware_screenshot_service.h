#pragma once

#include "capture/screenshots/pointer_rest_sampler.h"

namespace tn {

// The screenshot trigger of the content-aware mode, the mode of every launch. While monitoring it samples
// the global pointer 30 times a second (4 times while it rests, see PointerPoll) and, once the pointer has
// dwelt 0.8 s after moving, logs that hot-zone capture is switched off; it captures nothing. A button press
// makes it forget its samples, and while a button is held it waits. Presses and releases come from the
// session's global input as they happen (see PointerButtons), else from the readings.
//
// Main thread; times from the scheduler's monotonic clock. A null pointer or screen list samples nothing.
class ContentAwareScreenshotService {
public:
    using Config = PointerRestSamplerConfig; // its rest delay is the dwell threshold
    using Environment = PointerSamplingEnvironment;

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
    bool isMonitoring() const { return sampler_.isPolling(); }
    // One sampling step with a pointer position (bottom-left space) and the held buttons.
    void sampleMouse(const PointD& position, unsigned buttons);
    const PointerRestSampler& sampler() const { return sampler_; }

private:
    void dwellTimerFired();

    PointerRestSampler sampler_;
    PointerButtons buttons_;
};

} // namespace tn
