/*
 * Drives the mouse-shake trigger and the test capture. Poll readings enter through sampleMouseTick
 * and button events from the monitor enter through buttonChanged. Both become a MouseSample in the
 * bottom-left space and meet in feed, which gives the sample to the detector and only logs a
 * verdict. Both paths write latestPoint_ and lastSampleTimestamp_, so a button event also restarts
 * the rest interval for the next tick. captureScreenRegion picks a display with selectBestDisplay,
 * grabs it whole and sizes it with captureOutputSize; runTestScreenshot centres a hotspot on the
 * pointer and passes that capture to the post-processor.
 */
#include "capture/screenshots/mouse_shake_screenshot_service.h"

#include "capture/log_categories.h"
#include "capture/screenshots/screenshot_post_processor.h"
#include "core/app_logger.h"
#include "platform/screen_capture_access.h"
#include "platform/screen_grabber.h"
#include "platform/screen_list.h"
#include "platform/window_at_point.h"
#include "platform/window_bounds.h"

#include <algorithm>
#include <cmath>

namespace tn {

namespace {

const QString kErrorDomain = QStringLiteral("MouseShakeScreenshotService");

RectD rectOf(const QRect& r)
{
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

} // namespace

std::optional<MouseEventType> PointerTick::classify(unsigned previousButtons, unsigned buttons, bool samePoint,
                                                    double secondsSinceLastSample)
{
    // Transitions are tested before the held case, so a tick that sees a press gives Down, not
    // Drag: previous 0 and buttons 1 give Down, 1 and 1 give Drag, 1 and 0 give Up.
    if (buttons != 0 && previousButtons == 0) {
        return MouseEventType::Down;
    }
    if (buttons == 0 && previousButtons != 0) {
        return MouseEventType::Up;
    }
    if (buttons != 0) {
        return MouseEventType::Drag;
    }
    // Only a still pointer with no buttons can be dropped: after a sample at t = 10.0, ticks at
    // the same point give nothing until one at t >= 11.0 gives a Move.
    if (samePoint && secondsSinceLastSample < restSampleInterval) {
        return std::nullopt;
    }
    return MouseEventType::Move;
}

std::optional<MouseEventType> PointerTick::classifyBetweenButtonEvents(unsigned previousHeld, unsigned held,
                                                                        bool samePoint, double secondsSinceLastSample)
{
    // The monitor's own events already fed Down and Up, so here previous 0 and held 1 give
    // nothing, and only a button spanning both ticks gives Drag.
    if (held != 0 && previousHeld != 0) {
        return MouseEventType::Drag;
    }
    if (held != 0 || previousHeld != 0) {
        return std::nullopt;
    }
    return classify(0, 0, samePoint, secondsSinceLastSample);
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
        // The comparison is strictly greater, so equal overlaps keep the lower index: frames (0,
        // 0, 1920, 1080) and (1920, 0, 2560, 1440) with region (1800, 100, 240, 120) overlap 120 x
        // 120 each, so index 0 wins.
        if (common && (!best || common->area() > bestArea)) {
            best = i;
            bestArea = common->area();
        }
    }
    return best.value_or(0);
}

QSize captureOutputSize(double widthPoints, double heightPoints, double scale)
{
    // For example, 1512 x 982 points at scale 2 give 3024 x 1964, 100.25 points at scale 2 give
    // 201 pixels, and 0.2 points at scale 1 are clamped up to 1.
    auto side = [scale](double points) { return std::max(1, static_cast<int>(std::round(points * scale))); };
    return {side(widthPoints), side(heightPoints)};
}

MouseShakeScreenshotService::MouseShakeScreenshotService(Environment environment, Config config)
    : config_(config)
    , env_(environment)
    , pointer_(env_.pointer, env_.screens)
    , detector_([this] {
        // The lambdas capture this and read env_ each time the detector calls them; env_ is
        // declared before detector_, so it is already built when this runs.
        AttentionGeometry geometry;
        geometry.windowBounds = [this](WindowId id) -> std::optional<RectD> {
            const auto bounds = env_.windowBounds ? env_.windowBounds->bounds(id) : std::nullopt;
            if (!bounds || !env_.screens) {
                return std::nullopt;
            }
            // Window bounds arrive in the top-left space and are flipped into the detector's
            // bottom-left space; without screens no height is known, so no bounds are returned.
            return flipped(rectOf(*bounds), primaryScreenHeight(*env_.screens));
        };
        geometry.screenFrames = [this] {
            std::vector<RectD> frames;
            if (env_.screens) {
                const auto screens = env_.screens->screens();
                // The first listed screen is treated as the primary one whose height anchors the
                // flip.
                const double height = screens.empty() ? 0.0 : screens.front().geometry.height();
                for (const ScreenInfo& s : screens) {
                    frames.push_back(flipped(rectOf(s.geometry), height));
                }
            }
            return frames;
        };
        return geometry;
    }())
    , buttons_(env_.input)
{
    if (!env_.scheduler) {
        env_.scheduler = &Scheduler::main();
    }
}

MouseShakeScreenshotService::~MouseShakeScreenshotService() = default;

void MouseShakeScreenshotService::startShakeMonitoring()
{
    // A second call keeps the running poll and button monitor.
    if (pollTimer_) {
        return;
    }
    pollTimer_ = std::make_unique<PointerPoll>(*env_.scheduler, pointer_, config_.poll,
                                               [this](const auto& reading) { sampleMouseTick(reading); });
    buttons_.start([this](const PointerEvent& event) { buttonChanged(event); });
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图监听已启动"));
}

void MouseShakeScreenshotService::stopShakeMonitoring()
{
    buttons_.stop();
    pollTimer_.reset();
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图监听已停止"));
}

void MouseShakeScreenshotService::sampleMouseTick(const std::optional<DesktopPointer::Reading>& reading)
{
    if (!isEnabled || !reading) {
        return;
    }
    const double now = static_cast<double>(env_.scheduler->nowMs()) / 1000.0;
    // The mask is stored below even when no sample results, so each tick compares with the tick
    // before it. The point and time change only when a sample is fed, so the rest interval counts
    // from the last fed sample.
    const unsigned previous = lastButtonsMask_;
    const bool samePoint = latestPoint_ && *latestPoint_ == reading->position;
    std::optional<MouseEventType> type;
    // With a monitor, the masks come from its held state rather than the reading, so a click
    // shorter than a tick still appears once, as its own events.
    if (buttons_.isListening()) {
        lastButtonsMask_ = buttons_.held();
        type = PointerTick::classifyBetweenButtonEvents(previous, lastButtonsMask_, samePoint, now - lastSampleTimestamp_);
    } else {
        lastButtonsMask_ = reading->buttons;
        type = PointerTick::classify(previous, reading->buttons, samePoint, now - lastSampleTimestamp_);
    }
    if (!type) {
        return;
    }
    latestPoint_ = reading->position;
    lastSampleTimestamp_ = now;
    // The window lookup takes the reading's top-left position, while the sample keeps the
    // bottom-left one.
    const auto windowId = env_.windowAtPoint ? env_.windowAtPoint->windowAt(reading->topLeft) : std::nullopt;
    feed({now, reading->position, *type, windowId});
}

void MouseShakeScreenshotService::buttonChanged(const PointerEvent& event)
{
    if (!isEnabled || !env_.screens) {
        return;
    }
    const double now = static_cast<double>(env_.scheduler->nowMs()) / 1000.0;
    // Event positions are in the top-left space: (500, 200) on a 1080-high primary screen becomes
    // (500, 880).
    const PointD point = flipped(PointD{event.position.x(), event.position.y()}, primaryScreenHeight(*env_.screens));
    // This makes a still tick that follows within restSampleInterval give nothing.
    latestPoint_ = point;
    lastSampleTimestamp_ = now;
    const QPoint topLeft = event.position.toPoint();
    const auto windowId = env_.windowAtPoint ? env_.windowAtPoint->windowAt(topLeft) : std::nullopt;
    feed({now, point, event.action == PointerEvent::Action::Down ? MouseEventType::Down : MouseEventType::Up, windowId});
}

void MouseShakeScreenshotService::feed(const MouseSample& sample)
{
    detector_.ingestSample(sample);
    const auto result = detector_.evaluateAttention();
    if (!result) {
        return;
    }
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：检测到关注行为（置信度 %1）").arg(QString::asprintf("%.2f", result->confidence)));
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：热区截屏已关闭，跳过触发"));
}

void MouseShakeScreenshotService::runTestScreenshot()
{
    if (!env_.captureAccess || !env_.captureAccess->isGranted()) {
        logWarn(LogCategory::Screenshot, QStringLiteral("测试截图：未授予屏幕录制权限"));
        return;
    }
    const auto reading = pointer_.read();
    if (!reading) {
        logWarn(LogCategory::Screenshot, QStringLiteral("测试截图失败：无法读取鼠标位置"));
        return;
    }
    const PointD p = reading->position;
    const double half = testHotspotSize / 2;
    // For example, pointer (500, 300) gives hotspot (440, 240, 120, 120).
    const RectD hotspot{p.x - half, p.y - half, testHotspotSize, testHotspotSize};
    logInfo(LogCategory::Screenshot, QStringLiteral("测试截图：鼠标位置 %1 hotspot=%2").arg(describe(p), describe(hotspot)));
    const Result<Capture> capture = captureScreenRegion(hotspot);
    if (!capture) {
        logWarn(LogCategory::Screenshot, QStringLiteral("测试截图失败：") + capture.error().description);
        return;
    }
    logInfo(LogCategory::Screenshot, QStringLiteral("测试截图：捕获成功 bounds=") + describe(capture->displayBounds));
    if (env_.postProcessor) {
        env_.postProcessor->processCapturedScreenshot(capture->image, capture->displayBounds, hotspot, 1.0);
    }
}

Result<MouseShakeScreenshotService::Capture> MouseShakeScreenshotService::captureScreenRegion(const RectD& region)
{
    if (region.isEmpty()) {
        return AppError::make(kErrorDomain, -1, QStringLiteral("截图区域无效"));
    }
    const std::vector<ScreenInfo> screens = env_.screens ? env_.screens->screens() : std::vector<ScreenInfo>{};
    const double screenHeight = screens.empty() ? 0.0 : screens.front().geometry.height();
    // The region goes into the top-left space of the frames using the first screen's height: (100,
    // 800, 120, 120) with height 1080 gives (100, 160, 120, 120).
    const RectD topLeftRegion = screens.empty() ? region : flipped(region, screenHeight);
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：查找包含 cgRect=%1 的显示器").arg(describe(topLeftRegion)));

    std::vector<RectD> frames;
    for (const ScreenInfo& s : screens) {
        frames.push_back(rectOf(s.geometry));
    }
    const auto chosen = selectBestDisplay(frames, topLeftRegion);
    // A missing grabber fails with the same -2 as a missing display.
    if (!chosen || !env_.grabber) {
        return AppError::make(kErrorDomain, -2, QStringLiteral("未找到包含目标区域的显示器"));
    }
    const ScreenInfo& display = screens[*chosen];
    const RectD frame = frames[*chosen];
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：选中显示器 displayID=%1 frame=%2").arg(display.name, describe(frame)));
    // A ratio of zero or below falls back to 2.0.
    const double scale = display.devicePixelRatio > 0 ? display.devicePixelRatio : 2.0;
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：开始全屏捕获 scale=%1 sourceRect=%2")
                           .arg(describe(scale), describe(RectD{0, 0, frame.width, frame.height})));
    Result<QImage> grabbed = env_.grabber->grab(display.name);
    if (!grabbed) {
        return grabbed.error();
    }
    QImage image = std::move(grabbed).value();
    const QSize size = captureOutputSize(frame.width, frame.height, scale);
    // The image is resampled, without keeping its aspect, only when its size differs from points
    // times scale; for example, a 1920 x 1080 grab of a 1512 x 982 frame at scale 2 becomes 3024 x
    // 1964.
    if (image.size() != size) {
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image.setDevicePixelRatio(scale);
    // This flips the frame back to the bottom-left space: a frame at top-left y -1440, height
    // 1440, with screen height 1080, gets y 1080.
    const RectD displayBounds{frame.minX(), screenHeight - frame.maxY(), frame.width, frame.height};
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图：全屏捕获完成 displayBoundsNS=") + describe(displayBounds));
    return Capture{std::move(image), displayBounds};
}

} // namespace tn
