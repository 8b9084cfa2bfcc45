// The lasso and content-aware triggers at virtual time with a scripted pointer.
#include "capture/screenshots/content_aware_screenshot_service.h"
#include "capture/screenshots/lasso_screenshot_service.h"
#include "support/fake_input_monitor.h"
#include "support/fake_scheduler.h"
#include "support/fake_screen_platform.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

namespace {

const QString kContentAwareRest = QStringLiteral("内容感知截图：热区截屏已关闭，跳过触发");
const QString kLassoRest = QStringLiteral("ML 截图：热区截屏已关闭，跳过触发");

struct RestTriggers : ::testing::Test {
    RestTriggers() { screens.list = {{QStringLiteral("DP-1"), QRect(0, 0, 1440, 900), 1.0}}; }

    // Moves the pointer by 10 points per tick for `ticks` ticks.
    void move(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            pointer.position += QPointF(10, 0);
            scheduler.advance(33);
        }
    }
    int count(const QString& line) const { return log.messages(QStringLiteral("截图")).count(line); }

    test::FakePointer pointer;
    test::FakeScreens screens;
    test::FakeScheduler scheduler;
    test::LogCapture log;
};

} // namespace

TEST_F(RestTriggers, ContentAwareLogsOncePerPauseAfterTheLastMovement)
{
    ContentAwareScreenshotService service({&pointer, &screens, &scheduler});
    service.startMonitoring();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("截图服务已启动（内容感知模式）")});
    move(10);
    scheduler.advance(799); // the last position was taken by the tick of this moment

    EXPECT_EQ(count(kContentAwareRest), 0);
    scheduler.advance(1);
    EXPECT_EQ(count(kContentAwareRest), 1);
    scheduler.advance(5000);
    EXPECT_EQ(count(kContentAwareRest), 1);

    // Jitter under 2 points does not count as movement.
    pointer.position += QPointF(1.5, 0);
    scheduler.advance(2000);
    EXPECT_EQ(count(kContentAwareRest), 1);

    // While a button is held nothing is sampled; after the release the first tick is taken again.
    pointer.buttons = 1;
    move(10);
    scheduler.advance(2000);
    EXPECT_EQ(count(kContentAwareRest), 1);
    pointer.buttons = 0;
    scheduler.advance(33 + 800);
    EXPECT_EQ(count(kContentAwareRest), 2);

    service.stopMonitoring();
    EXPECT_EQ(log.messages().last(), QStringLiteral("内容感知截图监听已停止"));
    move(5);
    scheduler.advance(2000);
    EXPECT_EQ(count(kContentAwareRest), 2);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(RestTriggers, ContentAwareForgetsItsSamplesAtAPressTheReadingsMiss)
{
    test::FakeInputMonitor input;
    ContentAwareScreenshotService service({&pointer, &screens, &scheduler, &input});
    service.startMonitoring();
    move(10);
    scheduler.advance(3000); // rested; four readings a second now
    ASSERT_EQ(count(kContentAwareRest), 1);
    move(1);
    ASSERT_FALSE(service.sampler().samples().empty());

    // A press between two readings: the samples are forgotten and the dwell disarmed.
    input.press({500, 300});
    EXPECT_TRUE(service.sampler().samples().empty());
    // Held, as the input says, while the readings show no button: nothing is sampled.
    move(10);
    scheduler.advance(2000);
    EXPECT_TRUE(service.sampler().samples().empty());
    EXPECT_EQ(count(kContentAwareRest), 1);
    input.release({600, 300});
    move(1);
    scheduler.advance(250 + 800); // the next reading at the resting rate, then the dwell
    EXPECT_EQ(count(kContentAwareRest), 2);

    service.stopMonitoring();
    EXPECT_FALSE(input.isRunning());
}

TEST_F(RestTriggers, APointerThatNeverMovesRestsOnceAfterTheFirstTick)
{
    ContentAwareScreenshotService service({&pointer, &screens, &scheduler});
    service.startMonitoring();
    scheduler.advance(33 + 799);
    EXPECT_EQ(count(kContentAwareRest), 0);
    scheduler.advance(1);
    EXPECT_EQ(count(kContentAwareRest), 1);
    scheduler.advance(10000);
    EXPECT_EQ(count(kContentAwareRest), 1);
}

TEST_F(RestTriggers, LassoIgnoresButtonsAndPublishesIdleOnEveryStop)
{
    LassoScreenshotService service({&pointer, &screens, &scheduler});
    int published = 0;
    const Subscription subscription = service.recordingStatus.subscribeChanges(
        [&](const LassoScreenshotService::RecordingStatus& status) {
            EXPECT_EQ(status, LassoScreenshotService::RecordingStatus::Idle);
            ++published;
        });
    service.stopMonitoring(); // never started
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(log.messages().isEmpty());

    service.startMonitoring();
    service.startMonitoring();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("截图服务已启动（ML 推理模式）")});
    pointer.buttons = 1;
    move(10);
    scheduler.advance(800);
    EXPECT_EQ(count(kLassoRest), 1);

    move(3);
    service.isEnabled = false; // the armed quiet step tests the switch too
    scheduler.advance(2000);
    EXPECT_EQ(count(kLassoRest), 1);

    service.stopMonitoring();
    EXPECT_EQ(published, 2);
    EXPECT_TRUE(service.sampler().samples().empty());
}

TEST_F(RestTriggers, SayOnceWhenTheSessionHasNoGlobalPointer)
{
    pointer.available = false;
    ContentAwareScreenshotService service({&pointer, &screens, &scheduler});
    service.startMonitoring();
    scheduler.advance(10'000);
    EXPECT_EQ(pointer.reads, 2); // the first tick, then once every 5 s
    EXPECT_EQ(log.messages(QStringLiteral("截图")),
              QStringList({QStringLiteral("截图服务已启动（内容感知模式）"), QStringLiteral("当前会话无法读取全局鼠标位置，截图触发器不采样")}));
}
