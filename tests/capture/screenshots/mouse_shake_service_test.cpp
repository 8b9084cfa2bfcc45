// The mouse-shake trigger at virtual time with a scripted pointer, and the test capture against fake screens.
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/screenshot_post_processor.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "support/fake_input_monitor.h"
#include "support/fake_scheduler.h"
#include "support/fake_screen_platform.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace tn;

namespace {

// One tick of the full-rate pointer poll, about thirty a second; each advance by kTick yields one
// reading.
constexpr qint64 kTick = 33;

// One 1440 x 900 display at scale 1, and window 41 at (100, 100, 800, 600), which covers the
// points the tests use; the observer collects the local path of every posted file.
struct ShakeService : ::testing::Test {
    ShakeService()
    {
        screens.list = {{QStringLiteral("DP-1"), QRect(0, 0, 1440, 900), 1.0}};
        grabber.screens = &screens;
        windows.frontToBack = {{41, QRect(100, 100, 800, 600)}};
        observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
            [this](const Notification& n) { posts.push_back(n.userInfo.value(QStringLiteral("fileURL")).toUrl().toLocalFile()); });
    }

    // The service's initializer calls this, so each member it points to must be declared before
    // service, as they are; windows fills two slots of the Environment.
    MouseShakeScreenshotService::Environment environment()
    {
        return {&pointer, &windows, &windows, &screens, &grabber, &access, &postProcessor, &scheduler};
    }

    // Samples the detector holds, by type.
    int samplesOf(MouseEventType type) const
    {
        int n = 0;
        for (const auto& s : service.detector().samples()) {
            n += s.type == type ? 1 : 0;
        }
        return n;
    }

    // Reads only the image header of the latest posted file; an empty QSize means nothing was
    // posted.
    QSize postedSize() const { return posts.empty() ? QSize() : QImageReader(posts.back()).size(); }

    test::FakePointer pointer;
    test::FakeWindows windows;
    test::FakeScreens screens;
    test::FakeGrabber grabber;
    test::FakeScreenCaptureAccess access;
    test::FakeScheduler scheduler;
    QTemporaryDir store;
    // Each capture's bytes go into the temporary directory, named by how many posts came before
    // it, so successive captures land in different files.
    ScreenshotPostProcessor postProcessor{[this](const QByteArray& bytes, const QString& extension) -> Result<QString> {
        QFile file(store.filePath(QStringLiteral("tn_%1.%2").arg(posts.size()).arg(extension)));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }};
    MouseShakeScreenshotService service{environment()};
    std::vector<QString> posts;
    ObserverToken observer;
    test::LogCapture log;
};

} // namespace

TEST_F(ShakeService, SamplesARestingPointerOnceASecondAndEveryButtonChange)
{
    pointer.position = {300, 200};
    service.startShakeMonitoring();
    EXPECT_TRUE(log.contains(QStringLiteral("鼠标晃动截图监听已启动")));
    // At the first tick the pointer gives its first Move sample, at 33 ms.
    scheduler.advance(kTick);
    EXPECT_EQ(samplesOf(MouseEventType::Move), 1);
    scheduler.advance(500);
    // The pointer has not moved, so no new sample is taken before a second has passed.
    EXPECT_EQ(samplesOf(MouseEventType::Move), 1);
    // The clock now stands at 1073 ms, past the first tick a second after the 33 ms sample.
    scheduler.advance(540); // the tick a second after the first sample
    EXPECT_EQ(samplesOf(MouseEventType::Move), 2);

    pointer.buttons = 1;
    // The tick that first sees the button gives a Down.
    scheduler.advance(kTick);
    EXPECT_EQ(samplesOf(MouseEventType::Down), 1);
    // Three more ticks with the button still held give three Drags, although the position stays
    // the same.
    scheduler.advance(kTick * 3); // held without moving
    EXPECT_EQ(samplesOf(MouseEventType::Drag), 3);
    pointer.buttons = 0;
    scheduler.advance(kTick);
    EXPECT_EQ(samplesOf(MouseEventType::Up), 1);

    // The window is looked up at the pointer's top-left position; samples are in the bottom-left space.
    EXPECT_EQ(windows.asked.back(), QPoint(300, 200));
    // The point is flipped into bottom-left space: 900 - 200 = 700 on the 900-high display.
    EXPECT_EQ(service.detector().samples().back().point, (PointD{300, 700}));
    EXPECT_EQ(service.detector().samples().back().windowId, 41u);

    // Once the service is disabled, ticks still run but add no samples, even after the pointer
    // moves.
    service.isEnabled = false;
    const size_t held = service.detector().samples().size();
    pointer.position = {310, 200};
    scheduler.advance(500);
    EXPECT_EQ(service.detector().samples().size(), held);
}

TEST_F(ShakeService, TakesPressesAndReleasesFromTheInputAsTheyHappen)
{
    test::FakeInputMonitor input;
    auto environment = this->environment();
    // A copy of the fixture's environment with an input monitor added; the fixture's own service
    // is left without one.
    environment.input = &input;
    MouseShakeScreenshotService withInput(environment);
    auto count = [&](MouseEventType type) {
        return std::count_if(withInput.detector().samples().begin(), withInput.detector().samples().end(),
                             [&](const MouseSample& s) { return s.type == type; });
    };
    pointer.position = {300, 200};
    withInput.startShakeMonitoring();
    EXPECT_TRUE(input.isRunning());
    // After three seconds at rest the poll has dropped to its resting rate, with about 250 ms
    // between readings.
    scheduler.advance(3000); // at rest: four readings a second

    // A click of 100 ms between two readings, which the readings never show.
    scheduler.advance(50);
    // Press at 3050 ms, release at 3150 ms: the samples come from the input events, not from the
    // readings.
    input.press({300, 200});
    scheduler.advance(100);
    input.release({300, 200});
    const auto& samples = withInput.detector().samples();
    ASSERT_GE(samples.size(), 2u);
    // The test expects the Down to sit just before the Up, with no reading sampled between them.
    const MouseSample down = samples[samples.size() - 2];
    EXPECT_EQ(down.type, MouseEventType::Down);
    EXPECT_EQ(down.point, (PointD{300, 700}));
    EXPECT_EQ(down.windowId, 41u);
    EXPECT_NEAR(samples.back().timestamp - down.timestamp, 0.1, 1e-9);
    EXPECT_EQ(samples.back().type, MouseEventType::Up);

    // Held across readings: drags, though the readings say no button is down; the release is one Up.
    input.press({300, 200});
    // For a full second the readings report no button; the held press from the input still turns
    // them into Drags.
    scheduler.advance(1000);
    EXPECT_GE(count(MouseEventType::Drag), 3);
    input.release({310, 200});
    // The second press and release add exactly one Down and one Up each, so the totals are 2.
    EXPECT_EQ(count(MouseEventType::Down), 2);
    EXPECT_EQ(count(MouseEventType::Up), 2);

    withInput.stopShakeMonitoring();
    // Stopping monitoring also stops the input monitor.
    EXPECT_FALSE(input.isRunning());
}

TEST_F(ShakeService, LogsAttentionAndCapturesNothing)
{
    service.startShakeMonitoring();
    // Three turns of a 40-point circle in three seconds, one position per tick.
    for (int i = 0; i < 92; ++i) {
        const double angle = 2 * std::numbers::pi * 3 * i / 90;
        pointer.position = {500 + 40 * std::cos(angle), 400 + 40 * std::sin(angle)};
        scheduler.advance(kTick);
    }
    const QStringList lines = log.messages(QStringLiteral("截图"));
    // The start message, the detection with its confidence, and the skip because hotspot capture
    // is off.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("鼠标晃动截图：检测到关注行为（置信度 0.")));
    EXPECT_EQ(lines[2], QStringLiteral("鼠标晃动截图：热区截屏已关闭，跳过触发"));
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(grabber.grabbed.isEmpty());
}

TEST_F(ShakeService, StopLogsEveryTimeAndKeepsTheDetector)
{
    service.stopShakeMonitoring();
    // Stop logs even when monitoring never started.
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("鼠标晃动截图监听已停止")});
    pointer.position = {10, 10};
    service.startShakeMonitoring();
    scheduler.advance(kTick);
    service.stopShakeMonitoring();
    service.stopShakeMonitoring();
    EXPECT_EQ(log.messages().count(QStringLiteral("鼠标晃动截图监听已停止")), 3);
    EXPECT_FALSE(service.isMonitoring());
    // After a stop no scheduled tick is left pending.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    // The sample from the single tick survives the stops; stopping does not clear the detector.
    EXPECT_EQ(service.detector().samples().size(), 1u);
}

TEST_F(ShakeService, TestCaptureSendsTheWholeDisplayWithTheHotspotUnclipped)
{
    // In bottom-left space this is (10, 890); a 120 x 120 hotspot centred on it starts at (-50,
    // 830), which is (-50, -50) in top-left space.
    pointer.position = {10, 10}; // 10 points from the top-left corner
    service.runTestScreenshot();
    ASSERT_EQ(posts.size(), 1u);
    // Although the hotspot hangs off the corner, the whole display is captured and posted.
    EXPECT_EQ(postedSize(), QSize(1440, 900));
    EXPECT_EQ(grabber.grabbed, QStringList{QStringLiteral("DP-1")});
    const QStringList lines = log.messages(QStringLiteral("截图"));
    const QStringList expected = {
        QStringLiteral("测试截图：鼠标位置 (10.0, 890.0) hotspot=(-50.0, 830.0, 120.0, 120.0)"),
        QStringLiteral("鼠标晃动截图：查找包含 cgRect=(-50.0, -50.0, 120.0, 120.0) 的显示器"),
        QStringLiteral("鼠标晃动截图：选中显示器 displayID=DP-1 frame=(0.0, 0.0, 1440.0, 900.0)"),
        QStringLiteral("鼠标晃动截图：开始全屏捕获 scale=1.0 sourceRect=(0.0, 0.0, 1440.0, 900.0)"),
        QStringLiteral("鼠标晃动截图：全屏捕获完成 displayBoundsNS=(0.0, 0.0, 1440.0, 900.0)"),
        QStringLiteral("测试截图：捕获成功 bounds=(0.0, 0.0, 1440.0, 900.0)"),
        QStringLiteral("截图后处理：开始标注 captureRegion=(0.0, 0.0, 1440.0, 900.0) hotspot=(-50.0, 830.0, 120.0, 120.0)"),
    };
    // Only the leading lines are compared; more lines may follow.
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
}

TEST_F(ShakeService, TestCaptureTakesTheDisplayUnderMostOfTheHotspot)
{
    // A doubled display to the right of the primary one, reaching 180 points lower.
    screens.list.push_back({QStringLiteral("HDMI-1"), QRect(1440, 0, 1920, 1080), 2.0});
    // The hotspot spans x 1390 to 1510: 50 columns on DP-1 and 70 on HDMI-1, so HDMI-1 wins.
    pointer.position = {1450, 500}; // 70 of the 120 columns lie on the second display
    service.runTestScreenshot();
    EXPECT_EQ(grabber.grabbed, QStringList{QStringLiteral("HDMI-1")});
    // In bottom-left space with the 900-high primary display, the origin is 900 - 0 - 1080 = -180.
    EXPECT_TRUE(log.contains(QStringLiteral("鼠标晃动截图：全屏捕获完成 displayBoundsNS=(1440.0, -180.0, 1920.0, 1080.0)")));
    // Two pixels per point come out as one.
    EXPECT_EQ(postedSize(), QSize(1920, 1080));
}

TEST_F(ShakeService, TestCaptureFailuresAreOneWarningAndNoPost)
{
    // Without screen-recording access, one warning is logged and nothing is grabbed.
    access.granted = false;
    service.runTestScreenshot();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("测试截图：未授予屏幕录制权限")});
    EXPECT_EQ(log.lines().back().level, AppLogger::Warn);
    EXPECT_TRUE(grabber.grabbed.isEmpty());

    access.granted = true;
    // A grab error logs one warning that carries the error's description.
    grabber.failure = AppError::make(QStringLiteral("ScreenGrabber"), -2, QStringLiteral("无法读取屏幕内容"));
    log.clear();
    service.runTestScreenshot();
    EXPECT_EQ(log.lines().back().level, AppLogger::Warn);
    EXPECT_EQ(log.lines().back().message, QStringLiteral("测试截图失败：无法读取屏幕内容"));
    EXPECT_TRUE(posts.empty());

    // A zero-width region is rejected with code -1 before any display is searched.
    const auto empty = service.captureScreenRegion({10, 10, 0, 120});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().domain, QStringLiteral("MouseShakeScreenshotService"));
    EXPECT_EQ(empty.error().code, -1);
    EXPECT_EQ(empty.error().description, QStringLiteral("截图区域无效"));
    screens.list.clear();
    // With no displays, no display contains the region, so the result is code -2.
    const auto none = service.captureScreenRegion({10, 10, 120, 120});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, -2);
    EXPECT_EQ(none.error().description, QStringLiteral("未找到包含目标区域的显示器"));
}
