/*
 * Connects a pointer poll to a rest sampler for the content-aware trigger. Each poll reading goes
 * through sampleMouse while the service is enabled, and the sampler's rest timer calls
 * dwellTimerFired. Call startMonitoring first; stopMonitoring drops the poll, clears the samples
 * and disarms the timer.
 */
#include "capture/content_aware_screenshot_service.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"

#include <cmath>

namespace tn {

namespace {

Scheduler& schedulerOf(const ContentAwareScreenshotService::Environment& env)
{
    // The explicit scheduler from the environment wins, so a test can drive the timers itself.
    return env.scheduler ? *env.scheduler : Scheduler::main();
}

} // namespace

// The sampler gets the step, the window and the rest delay; with the defaults, 0.8 s becomes 800
// ms.
ContentAwareScreenshotService::ContentAwareScreenshotService(Environment environment, Config config)
    : config_(config)
    , env_(environment)
    , pointer_(env_.pointer, env_.screens)
    , sampler_(schedulerOf(env_), {config_.minMovementStep, config_.sampleWindow, Ms(std::lround(config_.dwellThreshold * 1000))},
               [this] { dwellTimerFired(); })
{
}

ContentAwareScreenshotService::~ContentAwareScreenshotService() = default;

void ContentAwareScreenshotService::startMonitoring()
{
    if (pollTimer_) {
        return;
    }
    PointerPoll::Config poll;
    // At the default 30 samples a second this is 1000 / 30 = 33.3, rounded to 33 ms.
    poll.sampleInterval = Ms(std::lround(1000 / config_.pollFrequency));
    pollTimer_ = std::make_unique<PointerPoll>(schedulerOf(env_), pointer_, poll, [this](const auto& reading) {
        // A null reading and a disabled service both skip the sample, so the sampler's state stays
        // as it was.
        if (isEnabled && reading) {
            sampleMouse(reading->position, reading->buttons);
        }
    });
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（内容感知模式）"));
}

void ContentAwareScreenshotService::stopMonitoring()
{
    pollTimer_.reset();
    sampler_.clear();
    logInfo(LogCategory::Screenshot, QStringLiteral("内容感知截图监听已停止"));
}

void ContentAwareScreenshotService::sampleMouse(const PointD& position, unsigned buttons)
{
    if (buttons != 0) {
        sampler_.clear(); // a press or a drag is no dwell
        return;
    }
    sampler_.sample(position);
}

void ContentAwareScreenshotService::dwellTimerFired()
{
    // The dwell only logs, and a disabled service does not even log.
    if (isEnabled) {
        logInfo(LogCategory::Screenshot, QStringLiteral("内容感知截图：热区截屏已关闭，跳过触发"));
    }
}

} // namespace tn
