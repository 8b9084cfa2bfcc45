#include "capture/screenshots/lasso_screenshot_service.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"

#include <cmath>

namespace tn {

LassoScreenshotService::LassoScreenshotService(Environment environment, TuningParameters tuningParameters)
    : tuning(tuningParameters)
    , sampler_(environment,
               {tuning.minMovementStep, PointerRestSampler::Config{}.sampleWindow,
                Ms(std::lround(tuning.mlQuietThreshold * 1000)), tuning.pollFrequency},
               [this] { quietTimerFired(); })
{
}

LassoScreenshotService::~LassoScreenshotService() = default;

void LassoScreenshotService::startMonitoring()
{
    const bool started = sampler_.startPolling([this](const DesktopPointer::Reading& reading) {
        if (isEnabled) {
            sampleMouse(reading.position);
        }
    });
    if (!started) {
        return;
    }
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（ML 推理模式）"));
}

void LassoScreenshotService::stopMonitoring()
{
    sampler_.stopPolling();
    recordingStatus.set(RecordingStatus::Idle);
}

void LassoScreenshotService::sampleMouse(const PointD& position)
{
    sampler_.sample(position);
}

void LassoScreenshotService::quietTimerFired()
{
    if (isEnabled) {
        logInfo(LogCategory::Screenshot, QStringLiteral("ML 截图：热区截屏已关闭，跳过触发"));
    }
}

} // namespace tn
