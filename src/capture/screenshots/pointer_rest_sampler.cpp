/*
 * Reads the pointer on a PointerPoll and keeps a short trail of the positions that moved far
 * enough; each taken position re-arms the rest timer.
 */
#include "capture/screenshots/pointer_rest_sampler.h"

#include <cmath>

namespace tn {

PointerRestSampler::PointerRestSampler(Environment environment, Config config, std::function<void()> onRest)
    : scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::main())
    , pointer_(environment.pointer, environment.screens)
    , config_(config)
    , onRest_(std::move(onRest))
{
}

PointerRestSampler::~PointerRestSampler() = default;

bool PointerRestSampler::startPolling(std::function<void(const DesktopPointer::Reading&)> onReading)
{
    if (poll_) {
        return false;
    }
    PointerPoll::Config poll;
    // At 30 readings a second, 1000 / 30 = 33.33 is rounded to a 33 ms period.
    poll.sampleInterval = Ms(std::lround(1000 / config_.pollFrequency));
    poll_ = std::make_unique<PointerPoll>(scheduler_, pointer_, poll, [onReading = std::move(onReading)](const auto& reading) {
        // Empty readings never reach the owner.
        if (reading) {
            onReading(*reading);
        }
    });
    return true;
}

void PointerRestSampler::stopPolling()
{
    poll_.reset();
    clear();
}

bool PointerRestSampler::sample(const PointD& position)
{
    const double now = static_cast<double>(scheduler_.nowMs()) / 1000.0;
    if (!samples_.empty()) {
        const PointD last = samples_.back().position;
        // The step is the straight-line distance from the last taken position: (10, 10) to (11,
        // 11) is about 1.41, under 2, so the position is refused and the timer is not re-armed.
        if (std::hypot(position.x - last.x, position.y - last.y) < config_.minMovementStep) {
            return false;
        }
    }
    samples_.push_back({position, now});
    std::erase_if(samples_, [&](const Sample& s) { return now - s.timestamp > config_.sampleWindow; });
    rest_ = scheduler_.schedule(config_.restDelay, [this] { onRest_(); });
    return true;
}

void PointerRestSampler::clear()
{
    samples_.clear();
    rest_.reset();
}

} // namespace tn
