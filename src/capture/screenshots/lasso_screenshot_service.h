#pragma once

#include "capture/screenshots/pointer_rest_sampler.h"
#include "core/observable.h"

namespace tn {

struct LassoTuningParameters {
    double minMovementStep = 2; // points
    double mlQuietThreshold = 0.8; // seconds of rest before the quiet step
    double pollFrequency = 30; // samples a second

    friend bool operator==(const LassoTuningParameters&, const LassoTuningParameters&) = default;
};

// The screenshot trigger of the ML mode. While monitoring it samples the global pointer 30 times a second
// (4 times while it rests, see PointerPoll) and, once the pointer has rested 0.8 s after moving, logs that
// hot-zone capture is switched off; it captures nothing. Buttons do not matter to it. Publishes a recording
// status for the tray icon, which stays idle: nothing records.
//
// Main thread; times from the scheduler's monotonic clock. A null pointer or screen list samples nothing.
class LassoScreenshotService {
public:
    using TuningParameters = LassoTuningParameters;
    enum class RecordingStatus { Idle, Recording };
    using Environment = PointerSamplingEnvironment;

    static LassoScreenshotService& shared();
    explicit LassoScreenshotService(Environment environment = {}, TuningParameters tuning = {});
    virtual ~LassoScreenshotService();
    LassoScreenshotService(const LassoScreenshotService&) = delete;
    LassoScreenshotService& operator=(const LassoScreenshotService&) = delete;

    const TuningParameters tuning;
    // Published anew (idle) by every stop.
    Observable<RecordingStatus> recordingStatus{RecordingStatus::Idle};
    // Tested by every tick and by the quiet step; the runtime controller sets it before each start.
    bool isEnabled = true;

    virtual void startMonitoring();
    // Stops sampling and forgets the samples; no log line.
    virtual void stopMonitoring();
    bool isMonitoring() const { return sampler_.isPolling(); }
    // One sampling step with a pointer position (bottom-left space).
    void sampleMouse(const PointD& position);
    const PointerRestSampler& sampler() const { return sampler_; }

private:
    void quietTimerFired();

    PointerRestSampler sampler_;
};

} // namespace tn
