// The attention detector on synthetic trajectories: scores, gates, hotspot placement and the cooldown.
#include "capture/screenshots/mouse_attention_detector.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tn;

namespace {

constexpr WindowId kWindow = 7;

// n move samples on a circle of radius r around centre, `turns` times round, one every `step` seconds,
// the last one at endTime.
std::vector<MouseSample> circle(double r, double turns, int n, double endTime = 10.0, double step = 1.0 / 30,
                                PointD centre = {500, 400}, std::optional<WindowId> window = kWindow)
{
    std::vector<MouseSample> samples;
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * turns * i / n;
        samples.push_back({endTime - (n - 1 - i) * step,
                           {centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)},
                           MouseEventType::Move,
                           window});
    }
    return samples;
}

// An ellipse with radii rx, ry, one sample every 1/30 s, the last at time 10. perTurn is a multiple of 4, so
// the samples pass through the four extreme points and the motion region is exactly 2 rx x 2 ry.
std::vector<MouseSample> ellipse(double rx, double ry, int turns, int perTurn = 32, PointD centre = {500, 400})
{
    std::vector<MouseSample> samples;
    const int n = turns * perTurn;
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * i / perTurn;
        samples.push_back({10.0 - (n - 1 - i) / 30.0,
                           {centre.x + rx * std::cos(angle), centre.y + ry * std::sin(angle)},
                           MouseEventType::Move,
                           kWindow});
    }
    return samples;
}

// Feeds the samples as the sampler does, evaluating after each; returns the first positive verdict.
std::optional<AttentionResult> feed(MouseAttentionDetector& detector, const std::vector<MouseSample>& samples)
{
    std::optional<AttentionResult> first;
    for (const MouseSample& s : samples) {
        detector.ingestSample(s);
        auto result = detector.evaluateAttention();
        if (result && !first) {
            first = result;
        }
    }
    return first;
}

// The verdict on the whole trajectory, asked for once after its last sample.
std::optional<AttentionResult> verdict(const std::vector<MouseSample>& samples, AttentionGeometry geometry = {})
{
    MouseAttentionDetector detector(std::move(geometry));
    for (const MouseSample& s : samples) {
        detector.ingestSample(s);
    }
    return detector.evaluateAttention();
}

std::vector<PointD> pointsOf(const std::vector<MouseSample>& samples)
{
    std::vector<PointD> points;
    for (const auto& s : samples) {
        points.push_back(s.point);
    }
    return points;
}

} // namespace

TEST(MouseAttentionDetector, ScoresTheWorkedExample)
{
    const double score = MouseAttentionDetector::confidence({0, 0, 100, 80}, 900, 8, 0.7);
    EXPECT_NEAR(score, 0.82, 0.005);

    // Three hot cells with at most 9 hits; one hot cell with 12 hits.
    std::vector<PointD> three;
    for (int i = 0; i < 9; ++i) {
        three.push_back({1, 1});
    }
    for (int i = 0; i < 3; ++i) {
        three.push_back({99, 1});
        three.push_back({99, 79});
    }
    EXPECT_NEAR(MouseAttentionDetector::revisitScore(three, {0, 0, 100, 80}), 0.6, 1e-9);
    const std::vector<PointD> single(12, PointD{50, 40});
    EXPECT_NEAR(MouseAttentionDetector::revisitScore(single, {0, 0, 100, 80}), 0.275, 1e-9);
}

TEST(MouseAttentionDetector, JudgesSyntheticCircles)
{
    const auto threeTurns = verdict(circle(40, 3, 90));
    ASSERT_TRUE(threeTurns);
    EXPECT_NEAR(threeTurns->confidence, 0.82, 0.01);
    EXPECT_EQ(threeTurns->source, QStringLiteral("mouse_attention"));
    EXPECT_EQ(threeTurns->windowId, kWindow);
    EXPECT_EQ(threeTurns->reason,
              QStringList({QStringLiteral("localized_mouse_motion"), QStringLiteral("high_tortuosity"),
                           QStringLiteral("no_scroll_or_drag"), QStringLiteral("confidence_threshold_passed"),
                           QStringLiteral("repeated_region_visit")}));
    EXPECT_EQ(threeTurns->timestamp, 10.0);

    // Two turns score about 0.735: under the threshold.
    const auto twoTurns = circle(40, 2, 90);
    const auto points = pointsOf(twoTurns);
    const RectD region = MouseAttentionDetector::boundingRectOfPoints(points);
    const double length = MouseAttentionDetector::pathLengthOfPoints(points);
    const double displacement = std::hypot(points.back().x - points.front().x, points.back().y - points.front().y);
    EXPECT_NEAR(MouseAttentionDetector::confidence(region, length, length / displacement,
                                                   MouseAttentionDetector::revisitScore(points, region)),
                0.735, 0.01);
    EXPECT_FALSE(verdict(twoTurns));

    // Three turns in 29 samples would score enough, but 30 movement samples are the least.
    EXPECT_FALSE(verdict(circle(40, 3, 29)));
    EXPECT_TRUE(verdict(circle(40, 3, 30)));
}

TEST(MouseAttentionDetector, ClicksAndWindowSwitchesSuppressTheVerdictForAWhile)
{
    // The event happens at time 0; the last sample comes `after` seconds later.
    struct Case {
        const char* event;
        double after;
        bool result;
    };
    for (const Case& c : {Case{"click", 0.29, false}, Case{"click", 0.30, true}, Case{"switch", 0.9, false},
                          Case{"switch", 1.0, true}}) {
        SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.after));
        auto samples = circle(40, 3, 90, c.after);
        auto at = std::find_if(samples.begin(), samples.end(), [](const MouseSample& s) { return s.timestamp >= 0; });
        const PointD here = std::prev(at)->point;
        if (std::string(c.event) == "click") {
            samples.insert(at, MouseSample{0.0, here, MouseEventType::Up, kWindow});
        } else {
            // One sample over another window, then back over kWindow at time 0.
            at = samples.insert(at, MouseSample{0.0, here, MouseEventType::Move, kWindow});
            samples.insert(at, MouseSample{-0.01, here, MouseEventType::Move, kWindow + 1});
        }
        EXPECT_EQ(verdict(samples).has_value(), c.result);
    }
}

TEST(MouseAttentionDetector, GatesOnMotionShapeAndWindowShare)
{
    // A drag anywhere in the window blocks.
    auto dragged = circle(40, 3, 90);
    dragged[5].type = MouseEventType::Drag;
    EXPECT_FALSE(verdict(dragged));
    auto scrolled = circle(40, 3, 90);
    scrolled.insert(scrolled.begin() + 5, MouseSample{scrolled[4].timestamp, scrolled[4].point, MouseEventType::Scroll, kWindow});
    EXPECT_FALSE(verdict(scrolled));

    // 30 samples, the first over another window: 23/7 fails, 24/6 passes (the switch lies > 1 s back).
    for (const auto& [others, expected] : {std::pair{7, false}, std::pair{6, true}}) {
        auto samples = circle(40, 3, 30, 10.0, 0.1);
        for (int i = 0; i < others; ++i) {
            samples[i].windowId = kWindow + 1;
        }
        EXPECT_EQ(verdict(samples).has_value(), expected) << others << " samples over the other window";
    }
    // Samples without a window id pass the share test.
    EXPECT_TRUE(verdict(circle(40, 3, 90, 10.0, 1.0 / 30, {500, 400}, std::nullopt)));

    // The motion region may be 300 wide, not 301.
    EXPECT_TRUE(verdict(ellipse(150, 20, 3)));
    EXPECT_FALSE(verdict(ellipse(150.5, 20, 3)));
    EXPECT_TRUE(verdict(ellipse(20, 110, 3)));
    EXPECT_FALSE(verdict(ellipse(20, 110.5, 3)));

    // A small scribble, ten times round a circle: its path just over 400 passes, just under fails.
    const double chord = 2 * std::sin(std::numbers::pi * 10 / 90); // per unit radius
    for (const auto& [length, expected] : {std::pair{401.0, true}, std::pair{399.0, false}}) {
        const auto samples = circle(length / (89 * chord), 10, 90);
        EXPECT_NEAR(MouseAttentionDetector::pathLengthOfPoints(pointsOf(samples)), length, 1e-6);
        EXPECT_EQ(verdict(samples).has_value(), expected) << length;
    }
}

TEST(MouseAttentionDetector, PlacesTheHotspotAndCaptureRegionInsideTheContainer)
{
    // A 20 x 10 motion gives an 80 x 60 hotspot centred on it, and the same capture region.
    const auto small = ellipse(10, 5, 12, 8);
    const auto result = verdict(small);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mouseBehaviorRegion, (RectD{490, 395, 20, 10}));
    EXPECT_EQ(result->hotspot, (RectD{460, 370, 80, 60}));
    EXPECT_EQ(result->captureRegion, result->hotspot);

    // Near a window's corner the hotspot is shifted inside it.
    AttentionGeometry windowAt;
    windowAt.windowBounds = [](WindowId id) { return id == kWindow ? std::optional<RectD>({480, 390, 400, 300}) : std::nullopt; };
    const auto cornered = verdict(small, windowAt);
    ASSERT_TRUE(cornered);
    EXPECT_EQ(cornered->hotspot, (RectD{480, 390, 80, 60}));

    // A window smaller than the least hotspot: hotspot and capture region are the window.
    AttentionGeometry tiny;
    tiny.windowBounds = [](WindowId) { return std::optional<RectD>({485, 390, 50, 30}); };
    const auto clipped = verdict(small, tiny);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->hotspot, (RectD{485, 390, 50, 30}));
    EXPECT_EQ(clipped->captureRegion, (RectD{485, 390, 50, 30}));

    // Without window bounds: the screen under the point, else the primary screen, else 1920 x 1080.
    AttentionGeometry screens;
    screens.screenFrames = [] { return std::vector<RectD>{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}}; };
    MouseAttentionDetector detector(screens);
    EXPECT_EQ(detector.hotspotContainerRect(kWindow, {1500, 10}), (RectD{1440, 0, 1920, 1080}));
    EXPECT_EQ(detector.hotspotContainerRect(std::nullopt, {1440, 0}), (RectD{1440, 0, 1920, 1080}));
    EXPECT_EQ(detector.hotspotContainerRect(std::nullopt, {-5, 10}), (RectD{0, 0, 1440, 900}));
    EXPECT_EQ(MouseAttentionDetector().hotspotContainerRect(kWindow, {5, 5}), (RectD{0, 0, 1920, 1080}));
}

TEST(MouseAttentionDetector, FitsRectanglesShiftingThenRoundingOutwards)
{
    const RectD container{0, 0, 100, 50};
    EXPECT_EQ(MouseAttentionDetector::fitRect({-10.5, 5.2, 20, 10}, container), (RectD{0, 5, 20, 11}));
    EXPECT_EQ(MouseAttentionDetector::fitRect({95, 45, 20, 10}, container), (RectD{80, 40, 20, 10}));
    EXPECT_EQ(MouseAttentionDetector::fitRect({30, 20, 150, 10}, container), (RectD{0, 20, 100, 10}));
}

TEST(MouseAttentionDetector, CoolsDownPerWindowAndArea)
{
    MouseAttentionDetector detector;
    const auto first = feed(detector, circle(40, 3, 90));
    ASSERT_TRUE(first);
    ASSERT_EQ(detector.triggerHistory().size(), 1u);
    // The same circle again at once gives nothing new: same window, same hotspot.
    const auto again = circle(40, 3, 90, 12.0);
    EXPECT_FALSE(feed(detector, {again.begin() + 30, again.end()}));
    EXPECT_EQ(detector.triggerHistory().size(), 1u);

    const RectD h = first->hotspot;
    const double t = first->timestamp;
    EXPECT_TRUE(detector.isRecentlyTriggered(kWindow, h, t + 5.0));
    EXPECT_FALSE(detector.isRecentlyTriggered(kWindow, h, t + 5.01));
    EXPECT_FALSE(detector.isRecentlyTriggered(kWindow + 1, h, t + 1));
    EXPECT_FALSE(detector.isRecentlyTriggered(std::nullopt, h, t + 1));
    // Overlap as a share of the larger area: 0.46 counts, 0.44 does not.
    EXPECT_TRUE(detector.isRecentlyTriggered(kWindow, {h.x + 0.54 * h.width, h.y, h.width, h.height}, t + 1));
    EXPECT_FALSE(detector.isRecentlyTriggered(kWindow, {h.x + 0.56 * h.width, h.y, h.width, h.height}, t + 1));
}
