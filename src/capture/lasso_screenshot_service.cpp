/*
 * Connects a pointer poll to a rest sampler for the lasso trigger. Poll readings reach sampleMouse
 * while the service is enabled, and the sampler's quiet timer calls quietTimerFired. Stopping
 * drops the poll, clears the samples and puts recordingStatus back to Idle.
 */
#include "capture/lasso_screenshot_service.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"

#include <cmath>

namespace tn {

namespace {

Scheduler& schedulerOf(const LassoScreenshotService::Environment& env)
{
    return env.scheduler ? *env.scheduler : Scheduler::main();
}

} // namespace

LassoScreenshotService::LassoScreenshotService(Environment environment, TuningParameters tuningParameters)
    : tuning(tuningParameters)
    , env_(environment)
    , pointer_(env_.pointer, env_.screens)
    , sampler_(schedulerOf(env_),
               {tuning.minMovementStep, PointerRestSampler::Config{}.sampleWindow,
                Ms(std::lround(tuning.mlQuietThreshold * 1000))},
               [this] { quietTimerFired(); })
{
}

LassoScreenshotService::~LassoScreenshotService() = default;

void LassoScreenshotService::startMonitoring()
{
    if (pollTimer_) {
        return;
    }
    PointerPoll::Config poll;
    // The poll interval is 1000 ms divided by the poll frequency, rounded to whole milliseconds.
    poll.sampleInterval = Ms(std::lround(1000 / tuning.pollFrequency));
    pollTimer_ = std::make_unique<PointerPoll>(schedulerOf(env_), pointer_, poll, [this](const auto& reading) {
        if (isEnabled && reading) {
            sampleMouse(reading->position);
        }
    });
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（ML 推理模式）"));
}

void LassoScreenshotService::stopMonitoring()
{
    pollTimer_.reset();
    sampler_.clear();
    // Stopping resets the recording status but writes no log line, unlike the start.
    recordingStatus.set(RecordingStatus::Idle);
}

void LassoScreenshotService::sampleMouse(const PointD& position)
{
    // Held buttons are not checked, so a drag still re-arms the quiet timer.
    sampler_.sample(position);
}

void LassoScreenshotService::quietTimerFired()
{
    if (isEnabled) {
        logInfo(LogCategory::Screenshot, QStringLiteral("ML 截图：热区截屏已关闭，跳过触发"));
    }
}

} // namespace tn
