#include "capture/screenshots/content_aware_screenshot_service.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"

namespace tn {

ContentAwareScreenshotService::ContentAwareScreenshotService(Environment environment, Config config)
    : sampler_(environment, config, [this] { dwellTimerFired(); })
    , buttons_(environment.input)
{
}

ContentAwareScreenshotService::~ContentAwareScreenshotService() = default;

void ContentAwareScreenshotService::startMonitoring()
{
    const bool started = sampler_.startPolling([this](const DesktopPointer::Reading& reading) {
        if (isEnabled) {
            sampleMouse(reading.position, buttons_.isListening() ? buttons_.held() : reading.buttons);
        }
    });
    if (!started) {
        return;
    }
    buttons_.start([this](const PointerEvent& event) {
        if (isEnabled && event.action == PointerEvent::Action::Down) {
            sampler_.clear(); // a press is no dwell, however short
        }
    });
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（内容感知模式）"));
}

void ContentAwareScreenshotService::stopMonitoring()
{
    buttons_.stop();
    sampler_.stopPolling();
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
    if (isEnabled) {
        logInfo(LogCategory::Screenshot, QStringLiteral("内容感知截图：热区截屏已关闭，跳过触发"));
    }
}

} // namespace tn
