#pragma once

#include "capture/screenshots/desktop_pointer.h"
#include "capture/screenshots/mouse_attention_detector.h"
#include "capture/screenshots/screen_geometry.h"
#include "core/app_error.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

namespace tn {

class GlobalInputMonitor;
class PointerState;
class Scheduler;
class ScreenCaptureAccess;
class ScreenGrabber;
class ScreenList;
class ScreenshotPostProcessor;
class WindowAtPoint;
class WindowBounds;

// The rules of one sampling tick of the mouse-shake trigger.
struct PointerTick {
    // A pointer that neither moves nor changes its buttons yields one sample per this many seconds.
    static constexpr double restSampleInterval = 1.0;

    // The sample type from the button masks of the previous and this tick: a press, a release, a drag (a
    // button held across two ticks, moving or not) or a move. A move of a pointer that has not moved since
    // the last sample, taken less than restSampleInterval ago, gives no sample.
    static std::optional<MouseEventType> classify(unsigned previousButtons, unsigned buttons, bool samePoint,
                                                  double secondsSinceLastSample);
    // The same while presses and releases come as events, each its own sample: a tick gives a drag when a
    // button was held at the previous tick and still is, nothing when a button went down or up since (its
    // event stood for it), and else the move rule.
    static std::optional<MouseEventType> classifyBetweenButtonEvents(unsigned previousHeld, unsigned held, bool samePoint,
                                                                     double secondsSinceLastSample);
};

// The display to capture for a region (both in the top-left space): the one whose frame overlaps the region
// most (the first of equals), else the first display; none when there is no display.
std::optional<size_t> selectBestDisplay(const std::vector<RectD>& displayFrames, const RectD& region);

// The pixel size of a whole-display capture: each side in points times the display's scale, rounded with
// halves away from zero, at least 1.
QSize captureOutputSize(double widthPoints, double heightPoints, double scale);

struct MouseShakeScreenshotConfig {
    PointerPollConfig poll; // 30 samples a second, fewer while the pointer rests
};

struct MouseShakeScreenshotEnvironment {
    PointerState* pointer = nullptr;
    WindowAtPoint* windowAtPoint = nullptr;
    WindowBounds* windowBounds = nullptr;
    ScreenList* screens = nullptr;
    ScreenGrabber* grabber = nullptr;
    ScreenCaptureAccess* captureAccess = nullptr;
    ScreenshotPostProcessor* postProcessor = nullptr;
    Scheduler* scheduler = nullptr; // Scheduler::main() when null
    GlobalInputMonitor* input = nullptr; // button presses and releases; the readings' buttons when null
};

// The screenshot trigger of the rule-based mode, and the test capture of the tray menu.
//
// While monitoring it samples the global pointer 30 times a second (4 times while it rests, see PointerPoll),
// classifies each sample (move, drag, press, release), looks up the window under the pointer and feeds the
// attention detector. Presses and releases are samples of their own, taken as the session's global input
// reports them (see PointerButtons), so that a click between two readings still holds the detector back;
// without that input they come from the readings. A positive verdict is only logged: capture from this
// trigger is switched off.
//
// runTestScreenshot() works in every mode and without monitoring: it captures the whole display under the
// pointer and hands it, with a 120 x 120 square around the pointer marked, to the post-processor, which
// sends it to the phone.
//
// Main thread. Times come from the scheduler's monotonic clock. The detector and the tick state survive a
// stop and a start. Every dependency may be null (a service with none samples nothing).
class MouseShakeScreenshotService {
public:
    using Config = MouseShakeScreenshotConfig;
    using Environment = MouseShakeScreenshotEnvironment;
    // A whole-display picture and that display's frame in the bottom-left space.
    struct Capture {
        QImage image;
        RectD displayBounds;
    };
    static constexpr double testHotspotSize = 120;

    static MouseShakeScreenshotService& shared();
    explicit MouseShakeScreenshotService(Environment environment = {}, Config config = {});
    virtual ~MouseShakeScreenshotService();
    MouseShakeScreenshotService(const MouseShakeScreenshotService&) = delete;
    MouseShakeScreenshotService& operator=(const MouseShakeScreenshotService&) = delete;

    // Tested by every tick; the runtime controller sets it before each start.
    bool isEnabled = true;

    virtual void startShakeMonitoring();
    // Stops sampling and logs, also when not sampling.
    virtual void stopShakeMonitoring();
    bool isMonitoring() const { return pollTimer_ != nullptr; }

    // The test capture: logs and ends on any failure; the outcome is the post-processor's post.
    void runTestScreenshot();
    // The whole display that overlaps region (bottom-left space) most. Errors: domain
    // "MouseShakeScreenshotService", -1 for a region without area, -2 without displays; the grabber's own.
    Result<Capture> captureScreenRegion(const RectD& region);

    const MouseAttentionDetector& detector() const { return detector_; }

private:
    // One sampling step.
    void sampleMouseTick(const std::optional<DesktopPointer::Reading>& reading);
    // A press or a release as the input reports it.
    void buttonChanged(const PointerEvent& event);
    // Hands one sample to the detector and logs its verdict.
    void feed(const MouseSample& sample);

    Config config_;
    Environment env_;
    DesktopPointer pointer_;
    MouseAttentionDetector detector_;
    std::unique_ptr<PointerPoll> pollTimer_;
    PointerButtons buttons_;
    unsigned lastButtonsMask_ = 0; // at the previous tick
    std::optional<PointD> latestPoint_;
    double lastSampleTimestamp_ = 0;
};

} // namespace tn
