#pragma once

#include "capture/mouse_attention_detector.h"
#include "capture/screen_geometry.h"

#include <QSize>

#include <optional>
#include <vector>

namespace tn {

// The rules of one sampling tick of the mouse-shake trigger.
struct PointerTick {
    // A pointer that neither moves nor changes its buttons yields one sample per this many seconds.
    static constexpr double restSampleInterval = 1.0;

    // The sample type from the button masks of the previous and this tick: a press, a release, a drag (a
    // button held across two ticks, moving or not) or a move. A move of a pointer that has not moved since
    // the last sample, taken less than restSampleInterval ago, gives no sample.
    static std::optional<MouseEventType> classify(unsigned previousButtons, unsigned buttons, bool samePoint,
                                                  double secondsSinceLastSample);
};

// The display to capture for a region (both in the top-left space): the one whose frame overlaps the region
// most (the first of equals), else the first display; none when there is no display.
std::optional<size_t> selectBestDisplay(const std::vector<RectD>& displayFrames, const RectD& region);

// The pixel size of a whole-display capture: each side in points times the display's scale, rounded with
// halves away from zero, at least 1.
QSize captureOutputSize(double widthPoints, double heightPoints, double scale);

} // namespace tn
