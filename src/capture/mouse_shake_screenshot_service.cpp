/*
 * Gives the pure rules of the mouse-shake trigger: the sample type of one tick, the display whose
 * frame overlaps a region most, and a capture's pixel size.
 */
#include "capture/mouse_shake_screenshot_service.h"

#include <algorithm>
#include <cmath>

namespace tn {

std::optional<MouseEventType> PointerTick::classify(unsigned previousButtons, unsigned buttons, bool samePoint,
                                                    double secondsSinceLastSample)
{
    // Button changes come first: from 0 to any mask is a press, and from any mask back to 0 is a
    // release.
    if (buttons != 0 && previousButtons == 0) {
        return MouseEventType::Down;
    }
    if (buttons == 0 && previousButtons != 0) {
        return MouseEventType::Up;
    }
    if (buttons != 0) {
        return MouseEventType::Drag;
    }
    // With buttons 0 on both ticks and the same point, a check after 0.5 s gives no sample and one
    // after 1.0 s gives a Move.
    if (samePoint && secondsSinceLastSample < restSampleInterval) {
        return std::nullopt;
    }
    return MouseEventType::Move;
}

std::optional<size_t> selectBestDisplay(const std::vector<RectD>& displayFrames, const RectD& region)
{
    if (displayFrames.empty()) {
        return std::nullopt;
    }
    std::optional<size_t> best;
    double bestArea = 0;
    for (size_t i = 0; i < displayFrames.size(); ++i) {
        const auto common = intersection(displayFrames[i], region);
        // The strict greater-than keeps the earlier display when two displays overlap the region
        // by the same area.
        if (common && (!best || common->area() > bestArea)) {
            best = i;
            bestArea = common->area();
        }
    }
    // When no frame intersects the region, index 0 is returned instead of none.
    return best.value_or(0);
}

QSize captureOutputSize(double widthPoints, double heightPoints, double scale)
{
    // For example, 1440 points at scale 2 gives 2880, 100.25 at 2 gives 200.5 and rounds to 201,
    // and 0.2 at 1 rounds to 0 and is raised to 1.
    auto side = [scale](double points) { return std::max(1, static_cast<int>(std::round(points * scale))); };
    return {side(widthPoints), side(heightPoints)};
}

} // namespace tn
