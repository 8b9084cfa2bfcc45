#include "capture/screenshots/mouse_attention_detector.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tn {

namespace {

bool sameWindow(const std::optional<WindowId>& a, const std::optional<WindowId>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

RectD centredRect(double width, double height, double midX, double midY)
{
    return {midX - width / 2, midY - height / 2, width, height};
}

} // namespace

MouseAttentionDetector::MouseAttentionDetector(AttentionGeometry geometry)
    : geometry_(std::move(geometry))
{
}

void MouseAttentionDetector::ingestSample(const MouseSample& sample)
{
    if (sample.type == MouseEventType::Down || sample.type == MouseEventType::Up) {
        lastClickTimestamp_ = sample.timestamp;
    }
    if (sample.windowId) {
        if (lastObservedWindowId_ && *lastObservedWindowId_ != *sample.windowId) {
            lastWindowSwitchTimestamp_ = sample.timestamp;
        }
        lastObservedWindowId_ = sample.windowId;
    }
    samples_.push_back(sample);
    prune(sample.timestamp);
}

void MouseAttentionDetector::prune(double now)
{
    std::erase_if(samples_, [now](const MouseSample& s) { return now - s.timestamp > windowDuration; });
    std::erase_if(triggerHistory_, [now](const TriggerRecord& r) { return now - r.timestamp > cooldownDuration; });
}

std::optional<AttentionResult> MouseAttentionDetector::evaluateAttention()
{
    if (samples_.empty()) {
        return std::nullopt;
    }
    const double now = samples_.back().timestamp;
    prune(now);
    if (lastClickTimestamp_ && now - *lastClickTimestamp_ < clickSuppression) {
        return std::nullopt;
    }
    if (lastWindowSwitchTimestamp_ && now - *lastWindowSwitchTimestamp_ < windowSwitchSuppression) {
        return std::nullopt;
    }

    // After the prune every held sample is recent.
    std::vector<MouseSample> moves;
    for (const MouseSample& s : samples_) {
        if (s.type == MouseEventType::Drag || s.type == MouseEventType::Scroll) {
            return std::nullopt; // a drag or a scroll anywhere in the window blocks the verdict
        }
        if (s.type == MouseEventType::Move) {
            moves.push_back(s);
        }
    }
    if (static_cast<int>(moves.size()) < minPointCount) {
        return std::nullopt;
    }
    const std::optional<WindowId> dominant = dominantWindowId(moves);
    if (dominant && shareOfWindow(moves, *dominant) < dominantWindowShareThreshold) {
        return std::nullopt;
    }

    std::vector<PointD> points;
    points.reserve(moves.size());
    for (const MouseSample& s : moves) {
        points.push_back(s.point);
    }
    const RectD region = boundingRectOfPoints(points);
    if (region.width > maxBehaviorWidth || region.height > maxBehaviorHeight) {
        return std::nullopt;
    }
    const double pathLength = pathLengthOfPoints(points);
    if (pathLength < minTotalDistance) {
        return std::nullopt;
    }
    const double displacement = std::hypot(points.back().x - points.front().x, points.back().y - points.front().y);
    const double tortuosity = displacement > 1 ? pathLength / displacement : pathLength;
    if (tortuosity < minTortuosity) {
        return std::nullopt;
    }

    const RectD container = hotspotContainerRect(dominant, samples_.back().point);
    const double hotspotWidth = std::min(maxBehaviorWidth, std::max(minHotspotWidth, region.width));
    const double hotspotHeight = std::min(maxBehaviorHeight, std::max(minHotspotHeight, region.height));
    const RectD hotspot = fitRect(centredRect(hotspotWidth, hotspotHeight, region.midX(), region.midY()), container);
    if (isRecentlyTriggered(dominant, hotspot, now)) {
        return std::nullopt;
    }
    const double captureWidth = std::min(container.width, std::max(minHotspotWidth, hotspot.width));
    const double captureHeight = std::min(container.height, std::max(minHotspotHeight, hotspot.height));
    const RectD captureRegion = fitRect(centredRect(captureWidth, captureHeight, hotspot.midX(), hotspot.midY()), container);

    const double revisit = revisitScore(points, region);
    const double score = confidence(region, pathLength, tortuosity, revisit);
    if (score < minConfidence) {
        return std::nullopt;
    }

    AttentionResult result;
    result.id = QUuid::createUuid();
    result.source = QStringLiteral("mouse_attention");
    result.confidence = std::min(1.0, score);
    result.windowId = dominant;
    result.mouseBehaviorRegion = region;
    result.hotspot = hotspot;
    result.captureRegion = captureRegion;
    result.reason = {QStringLiteral("localized_mouse_motion"), QStringLiteral("high_tortuosity"),
                     QStringLiteral("no_scroll_or_drag"), QStringLiteral("confidence_threshold_passed")};
    if (revisit >= revisitReasonScore) {
        result.reason << QStringLiteral("repeated_region_visit");
    }
    result.timestamp = now;
    triggerHistory_.push_back({dominant, hotspot, now});
    return result;
}

double MouseAttentionDetector::confidence(const RectD& region, double pathLength, double tortuosity, double revisit)
{
    const double compactness = std::clamp(((1 - std::min(1.0, region.width / maxBehaviorWidth))
                                           + (1 - std::min(1.0, region.height / maxBehaviorHeight)))
                                              * 0.5,
                                          0.0, 1.0);
    double pathScore = 0;
    if (pathLength >= fullScorePathLength) {
        pathScore = 1;
    } else if (pathLength > minTotalDistance) {
        pathScore = (pathLength - minTotalDistance) / (fullScorePathLength - minTotalDistance);
    }
    double tortuosityScore = 0;
    if (tortuosity >= fullScoreTortuosity) {
        tortuosityScore = 0.2;
    } else if (tortuosity > minTortuosity) {
        tortuosityScore = (tortuosity - minTortuosity) / (fullScoreTortuosity - minTortuosity) * 0.2;
    }
    return 0.2 * pathScore + 0.25 * compactness + tortuosityScore + 0.2 * revisit + 0.15;
}

bool MouseAttentionDetector::isRecentlyTriggered(std::optional<WindowId> windowId, const RectD& hotspot, double now) const
{
    for (const TriggerRecord& record : triggerHistory_) {
        if (now - record.timestamp > cooldownDuration || !sameWindow(record.windowId, windowId)) {
            continue;
        }
        const auto common = intersection(record.hotspot, hotspot);
        if (!common) {
            continue;
        }
        const double larger = std::max(record.hotspot.area(), hotspot.area());
        if (larger > 0 && common->area() / larger >= repeatOverlap) {
            return true;
        }
    }
    return false;
}

RectD MouseAttentionDetector::hotspotContainerRect(std::optional<WindowId> windowId, const PointD& point) const
{
    if (windowId && geometry_.windowBounds) {
        if (const auto bounds = geometry_.windowBounds(*windowId)) {
            return *bounds;
        }
    }
    if (geometry_.screenFrames) {
        const std::vector<RectD> frames = geometry_.screenFrames();
        for (const RectD& frame : frames) {
            if (frame.contains(point)) {
                return frame;
            }
        }
        if (!frames.empty()) {
            return frames.front(); // the primary screen
        }
    }
    return {0, 0, 1920, 1080};
}

std::optional<WindowId> MouseAttentionDetector::dominantWindowId(const std::vector<MouseSample>& samples)
{
    std::map<WindowId, int> counts;
    std::optional<WindowId> best;
    int bestCount = 0;
    for (const MouseSample& s : samples) {
        if (!s.windowId) {
            continue;
        }
        const int count = ++counts[*s.windowId];
        if (count >= bestCount) {
            bestCount = count;
            best = s.windowId;
        }
    }
    return best;
}

double MouseAttentionDetector::shareOfWindow(const std::vector<MouseSample>& samples, WindowId windowId)
{
    if (samples.empty()) {
        return 0;
    }
    const auto n = std::count_if(samples.begin(), samples.end(),
                                 [windowId](const MouseSample& s) { return s.windowId && *s.windowId == windowId; });
    return static_cast<double>(n) / static_cast<double>(samples.size());
}

RectD MouseAttentionDetector::boundingRectOfPoints(const std::vector<PointD>& points)
{
    if (points.empty()) {
        return {};
    }
    double minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
    for (const PointD& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, std::max(1.0, maxX - minX), std::max(1.0, maxY - minY)};
}

double MouseAttentionDetector::pathLengthOfPoints(const std::vector<PointD>& points)
{
    double length = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    }
    return length;
}

double MouseAttentionDetector::revisitScore(const std::vector<PointD>& points, const RectD& region)
{
    if (points.empty() || region.width <= 0 || region.height <= 0) {
        return 0;
    }
    const double cellWidth = std::max(1.0, region.width * 0.25);
    const double cellHeight = std::max(1.0, region.height * 0.25);
    int cells[16] = {};
    for (const PointD& p : points) {
        const int column = std::clamp(static_cast<int>(std::trunc((p.x - region.minX()) / cellWidth)), 0, 3);
        const int row = std::clamp(static_cast<int>(std::trunc((p.y - region.minY()) / cellHeight)), 0, 3);
        ++cells[column + 4 * row];
    }
    int hotCells = 0;
    int hottest = 0;
    for (int count : cells) {
        if (count >= 3) {
            ++hotCells;
            hottest = std::max(hottest, count);
        }
    }
    if (hotCells == 0) {
        return 0;
    }
    const double coverage = std::min(1.0, hotCells / 6.0);
    const double intensity = std::min(1.0, hottest / 12.0);
    const double factor = hotCells == 1 ? 0.55 : 1.0;
    return std::min(1.0, (0.6 * coverage + 0.4 * intensity) * factor);
}

RectD MouseAttentionDetector::fitRect(RectD r, const RectD& c)
{
    if (r.width > c.width) {
        r.x = c.minX();
        r.width = c.width;
    }
    if (r.height > c.height) {
        r.y = c.minY();
        r.height = c.height;
    }
    if (r.minX() < c.minX()) {
        r.x = c.minX();
    }
    if (r.maxX() > c.maxX()) {
        r.x = c.maxX() - r.width;
    }
    if (r.minY() < c.minY()) {
        r.y = c.minY();
    }
    if (r.maxY() > c.maxY()) {
        r.y = c.maxY() - r.height;
    }
    return integral(r);
}

} // namespace tn
