/*
 * Takes pointer positions that moved at least the minimum step, drops positions older than the
 * window, and restarts the rest timer on each position taken, so the rest callback fires only
 * after the pointer has stayed still.
 */
#include "capture/pointer_rest_sampler.h"

#include <cmath>

namespace tn {

PointerRestSampler::PointerRestSampler(Scheduler& scheduler, Config config, std::function<void()> onRest)
    : scheduler_(scheduler)
    , config_(config)
    , restTimer_(scheduler.makeTimer(false, std::move(onRest)))
{
}

bool PointerRestSampler::sample(const PointD& position)
{
    const double now = scheduler_.uptime();
    if (!samples_.empty()) {
        const PointD last = samples_.back().position;
        // With a 2-point step, a move from (0,0) to (1,1) is 1.41 and is refused, while (3,0) is
        // taken; refused jitter leaves the timer running.
        if (std::hypot(position.x - last.x, position.y - last.y) < config_.minMovementStep) {
            return false;
        }
    }
    samples_.push_back({position, now});
    // Pruning runs after the push, so the new sample, aged 0, always stays and the list is never
    // empty after a taken sample.
    std::erase_if(samples_, [&](const Sample& s) { return now - s.timestamp > config_.sampleWindow; });
    // Restarting the timer on every taken position delays the rest callback until a full delay has
    // passed with no taken move.
    restTimer_->start(config_.restDelay);
    return true;
}

void PointerRestSampler::clear()
{
    samples_.clear();
    restTimer_->stop();
}

} // namespace tn
