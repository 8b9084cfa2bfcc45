#pragma once

#include "capture/screenshots/screen_geometry.h"

#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tn {

// A display-server window id (32 bits on X11).
using WindowId = quint32;

enum class MouseEventType { Move, Drag, Down, Up, Scroll };

// One pointer observation. Times are monotonic seconds; points are in the bottom-left space.
struct MouseSample {
    double timestamp = 0;
    PointD point;
    MouseEventType type = MouseEventType::Move;
    std::optional<WindowId> windowId;
};

// A positive verdict: where the user's attention is and what a screenshot of it would take.
struct AttentionResult {
    QUuid id;
    QString source;
    double confidence = 0;
    std::optional<WindowId> windowId;
    RectD mouseBehaviorRegion;
    RectD hotspot;
    RectD captureRegion;
    QStringList reason;
    double timestamp = 0;
};

// Window and screen geometry in the bottom-left space, asked for when a hotspot is placed.
struct AttentionGeometry {
    // The window's frame with whole-number edges; none when the window is unknown.
    std::function<std::optional<RectD>(WindowId)> windowBounds;
    // The screens' frames, the primary screen first.
    std::function<std::vector<RectD>()> screenFrames;
};

// Decides from the pointer movements of the last three seconds whether the user circles or scrubs over one
// small area of the screen. Pure rule-based scoring: fixed thresholds, a weighted sum and a 5 s cooldown per
// area. Fed one sample at a time and asked for a verdict after each; captures nothing itself.
//
// Main thread (or any one thread); not thread-safe. Timestamps must come from a monotonic clock: pruning,
// suppression and cooldown compare them.
class MouseAttentionDetector {
public:
    struct TriggerRecord {
        std::optional<WindowId> windowId;
        RectD hotspot;
        double timestamp = 0;
    };

    static constexpr double windowDuration = 3.0;
    static constexpr int minPointCount = 30;
    static constexpr double maxBehaviorWidth = 300;
    static constexpr double maxBehaviorHeight = 220;
    static constexpr double minTotalDistance = 400;
    static constexpr double minTortuosity = 3.0;
    static constexpr double clickSuppression = 0.3;
    static constexpr double windowSwitchSuppression = 1.0;
    static constexpr double cooldownDuration = 5.0;
    static constexpr double dominantWindowShareThreshold = 0.8;
    static constexpr double minHotspotWidth = 80;
    static constexpr double minHotspotHeight = 60;
    static constexpr double fullScoreTortuosity = 7.5;
    static constexpr double fullScorePathLength = 1000;
    static constexpr double repeatOverlap = 0.45;
    static constexpr double minConfidence = 0.75;
    static constexpr double revisitReasonScore = 0.55;

    explicit MouseAttentionDetector(AttentionGeometry geometry = {});

    // Records the sample: click and window-switch times, then the sample, then drops what is too old.
    void ingestSample(const MouseSample& sample);
    // The verdict on the samples held now; a positive one also starts a cooldown for its area.
    std::optional<AttentionResult> evaluateAttention();
    // Whether a verdict for the same window with an overlapping hotspot was given within the cooldown.
    bool isRecentlyTriggered(std::optional<WindowId> windowId, const RectD& hotspot, double now) const;
    // The area a hotspot must stay inside: the window, else the screen under the point, else the primary
    // screen, else 1920 x 1080.
    RectD hotspotContainerRect(std::optional<WindowId> windowId, const PointD& point) const;

    const std::vector<MouseSample>& samples() const { return samples_; }
    const std::vector<TriggerRecord>& triggerHistory() const { return triggerHistory_; }

    // The window id most samples carry (ties: the one seen last); none when no sample carries one.
    static std::optional<WindowId> dominantWindowId(const std::vector<MouseSample>& samples);
    static double shareOfWindow(const std::vector<MouseSample>& samples, WindowId windowId);
    // At least 1 x 1; the zero rectangle for no points.
    static RectD boundingRectOfPoints(const std::vector<PointD>& points);
    static double pathLengthOfPoints(const std::vector<PointD>& points);
    // How often the motion came back to the same cells of a 4 x 4 grid over region, 0...1.
    static double revisitScore(const std::vector<PointD>& points, const RectD& region);
    // Shrinks r to the container where it is larger, shifts it inside, then makes it integral.
    static RectD fitRect(RectD r, const RectD& container);
    // The weighted score of a motion that passed every gate (not limited to 1).
    static double confidence(const RectD& region, double pathLength, double tortuosity, double revisit);

private:
    void prune(double now);

    AttentionGeometry geometry_;
    std::vector<MouseSample> samples_;
    std::optional<double> lastClickTimestamp_;
    std::optional<double> lastWindowSwitchTimestamp_;
    std::optional<WindowId> lastObservedWindowId_;
    std::vector<TriggerRecord> triggerHistory_;
};

} // namespace tn
