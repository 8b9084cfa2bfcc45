// The pointer-sampling rules of the screenshot triggers, at virtual time.
#include "capture/screenshots/desktop_pointer.h"
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/pointer_rest_sampler.h"
#include "support/fake_scheduler.h"
#include "support/fake_screen_platform.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(PointerTick, ClassifiesByTheButtonMasksOfTwoTicks)
{
    using T = MouseEventType;
    struct Case {
        unsigned previous;
        unsigned now;
        bool samePoint;
        double sinceLast;
        std::optional<T> expected;
    };
    for (const Case& c : {Case{0, 1, false, 0.03, T::Down}, Case{1, 0, false, 0.03, T::Up}, Case{1, 1, false, 0.03, T::Drag},
                          Case{4, 1, true, 0.03, T::Drag}, // held across two ticks, even without moving
                          Case{0, 0, false, 0.03, T::Move}, Case{0, 0, true, 0.5, std::nullopt},
                          Case{0, 0, true, 1.0, T::Move}, Case{0, 4, true, 0.03, T::Down}}) {
        EXPECT_EQ(PointerTick::classify(c.previous, c.now, c.samePoint, c.sinceLast), c.expected)
            << c.previous << "->" << c.now << " same=" << c.samePoint << " after " << c.sinceLast;
    }
}

TEST(PointerTick, BetweenButtonEventsATickIsOnlyAMoveOrADrag)
{
    using T = MouseEventType;
    struct Case {
        unsigned previousHeld;
        unsigned held;
        bool samePoint;
        double sinceLast;
        std::optional<T> expected;
    };
    for (const Case& c : {Case{1, 1, true, 0.03, T::Drag}, Case{4, 1, false, 0.03, T::Drag},
                          Case{0, 1, false, 0.03, std::nullopt}, // pressed since the last tick: its event was the sample
                          Case{1, 0, false, 0.03, std::nullopt}, // released since
                          Case{0, 0, false, 0.03, T::Move}, Case{0, 0, true, 0.5, std::nullopt}, Case{0, 0, true, 1.0, T::Move}}) {
        EXPECT_EQ(PointerTick::classifyBetweenButtonEvents(c.previousHeld, c.held, c.samePoint, c.sinceLast), c.expected)
            << c.previousHeld << "->" << c.held << " same=" << c.samePoint << " after " << c.sinceLast;
    }
}

TEST(CaptureDisplay, TakesTheDisplayWithTheLargestOverlap)
{
    const std::vector<RectD> side = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    EXPECT_EQ(selectBestDisplay(side, {1400, 100, 120, 120}), 1u); // 80 of 120 columns on the second
    EXPECT_EQ(selectBestDisplay(side, {1380, 100, 120, 120}), 0u); // equal overlaps: the first
    EXPECT_EQ(selectBestDisplay(side, {-200, -200, 120, 120}), 0u); // none: the first
    EXPECT_EQ(selectBestDisplay(side, {1850, 1000, 120, 120}), 1u); // only partly on a display
    EXPECT_EQ(selectBestDisplay({}, {0, 0, 120, 120}), std::nullopt);

    EXPECT_EQ(captureOutputSize(1441, 900, 1.5), QSize(2162, 1350));
    EXPECT_EQ(captureOutputSize(0.2, 1920, 1.0), QSize(1, 1920));
}

namespace {

struct RestSampling : ::testing::Test {
    test::FakeScheduler clock;
    std::vector<qint64> rests;
    const qint64 start = clock.nowMs();
    PointerRestSampler sampler{{nullptr, nullptr, &clock}, {}, [this] { rests.push_back(clock.nowMs() - start); }};
};

} // namespace

TEST_F(RestSampling, RestsOnceAfterTheLastTakenPosition)
{
    EXPECT_TRUE(sampler.sample({0, 0})); // the first position is always taken
    clock.advance(100);
    EXPECT_TRUE(sampler.sample({10, 0}));
    clock.advance(500);
    EXPECT_FALSE(sampler.sample({11.5, 0})); // jitter under 2 points: neither taken nor re-arming
    clock.advance(500);
    EXPECT_EQ(rests, std::vector<qint64>{900});
    clock.advance(5000);
    EXPECT_EQ(rests.size(), 1u);

    // A slow drift is taken again once it has covered 2 points.
    EXPECT_FALSE(sampler.sample({11.9, 0}));
    EXPECT_TRUE(sampler.sample({12, 0}));
    clock.advance(1000);
    EXPECT_EQ(rests.size(), 2u);
}

TEST_F(RestSampling, KeepsThreeSecondsAndDisarmsOnClear)
{
    for (int i = 0; i < 40; ++i) {
        sampler.sample({i * 3.0, 0});
        clock.advance(100);
    }
    EXPECT_EQ(sampler.samples().size(), 31u); // 3.0 s of samples, ten a second
    sampler.clear();
    EXPECT_TRUE(sampler.samples().empty());
    clock.advance(2000);
    EXPECT_TRUE(rests.empty());
}

TEST(PointerPoll, ReadsThirtyTimesASecondUntilThePointerRests)
{
    test::FakeScheduler clock;
    test::FakePointer pointer;
    test::FakeScreens screens;
    screens.list = {{QStringLiteral("DP-1"), QRect(0, 0, 1440, 900), 1.0}};
    DesktopPointer desktop(&pointer, &screens);
    int readings = 0;
    PointerPoll poll(clock, desktop, {}, [&](const auto& reading) {
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->position, (PointD{pointer.position.x(), 900 - pointer.position.y()}));
        ++readings;
    });
    clock.advance(990); // moving or not, the first two seconds at full rate
    EXPECT_EQ(readings, 30);
    clock.advance(1100); // two seconds after the first reading, which was the last change
    EXPECT_TRUE(poll.isResting());
    readings = 0;
    clock.advance(1000);
    EXPECT_EQ(readings, 4);

    // The first change brings the full rate back; a held button counts as a change.
    pointer.buttons = 1;
    clock.advance(250);
    EXPECT_FALSE(poll.isResting());
    readings = 0;
    clock.advance(990);
    EXPECT_EQ(readings, 30);
}
