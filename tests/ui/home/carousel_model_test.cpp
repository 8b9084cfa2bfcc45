/*
 * Drives CarouselModel on a fake clock with four pages. It checks the looped strip index and page
 * turns from dots, drags, swipes and the automatic turn, and records every motion reported through
 * onMoved. The looped index runs over copies of the pages: a turn past either end lands in a
 * neighbouring copy and snaps back to the middle copy once the 450 ms turn has passed. It also
 * checks wheelSwipeDelta, and LinkStatus, which picks the status text, the tone and the tip page
 * set.
 */
#include "support/fake_scheduler.h"
#include "ui/home/carousel_model.h"
#include "ui/home/link_status.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tn;

namespace {

struct CarouselTest : ::testing::Test {
    CarouselTest()
    {
        // Every reported motion is recorded; the ones from setup are cleared, so each test sees
        // only its own.
        model.onMoved = [this](CarouselMotion m) { motions.push_back(m); };
        model.setPageCount(4);
        model.appear();
        motions.clear();
    }
    test::FakeScheduler clock;
    CarouselModel model{clock};
    std::vector<CarouselMotion> motions;
};

} // namespace

TEST_F(CarouselTest, TurnsPastEitherEndComeBackToTheMiddleCopyUnseen)
{
    // In the middle copy the index is the page count plus the page, so page 0 is 4, page 2 is 6
    // and page 3 is 7.
    EXPECT_EQ(model.loopedIndex(), 4);
    model.goToPage(3);
    // Turning forward from page 3 goes on to index 8, the next copy's page 0, so the strip keeps
    // moving in the same direction.
    model.turn(1);
    EXPECT_EQ(model.loopedIndex(), 8);
    EXPECT_EQ(model.currentPage(), 0);
    // The snap back waits the full 450 ms: at 449 the index is still 8, and at 450 it is 4.
    clock.advance(449);
    EXPECT_EQ(model.loopedIndex(), 8);
    clock.advance(1);
    EXPECT_EQ(model.loopedIndex(), 4);
    // jump comes from goToPage(3), turn from the step forward, and none from the unseen snap back.
    EXPECT_EQ(motions, (std::vector{CarouselMotion::jump, CarouselMotion::turn, CarouselMotion::none}));

    model.turn(-1);
    EXPECT_EQ(model.loopedIndex(), 3);
    EXPECT_EQ(model.currentPage(), 3);
    clock.advance(450);
    EXPECT_EQ(model.loopedIndex(), 7);
}

TEST_F(CarouselTest, DotsJumpByTheDifference)
{
    model.goToPage(2);
    EXPECT_EQ(model.loopedIndex(), 6);
    model.goToPage(2);
    // A second goToPage to the page already shown reports no further motion.
    EXPECT_EQ(motions, std::vector{CarouselMotion::jump});
}

TEST_F(CarouselTest, DragsTurnPastAFifthOfTheWidth)
{
    struct Case {
        double dx;
        int page;
    };
    // A drag turns only past a fifth of 500, which is 100. So -95 stays on page 0, -105 turns
    // forward to page 1, and +105 turns back from page 0 to page 3.
    for (const Case& c : {Case{-0.19, 0}, Case{-0.21, 1}, Case{0.21, 3}}) {
        model.resetToFirstPage();
        model.dragMoved({c.dx * 500, 3});
        EXPECT_TRUE(model.isDragging());
        // During a drag the strip stands at the drag offset less the middle copy's start, which is
        // 4 pages of 500.
        EXPECT_DOUBLE_EQ(model.stripOffset(500), c.dx * 500 - 4 * 500);
        EXPECT_TRUE(model.dragEnded({c.dx * 500, 3}, 500));
        EXPECT_EQ(model.currentPage(), c.page) << c.dx;
        EXPECT_FALSE(model.isDragging());
        EXPECT_EQ(model.dragOffset(), 0);
    }
    // A press that moves less than 10 is a click, not a drag.
    model.dragMoved({6, 7});
    // A move of (6, 7) still counts as a click, so dragEnded reports that nothing was dragged.
    EXPECT_FALSE(model.isDragging());
    EXPECT_FALSE(model.dragEnded({6, 7}, 500));
}

TEST_F(CarouselTest, SwipesTurnAtMostOnceEvery350msAndOnlyPastTheThreshold)
{
    std::vector<bool> turned;
    // Three swipes 200 ms apart: the second comes within 350 ms of the first turn and is dropped,
    // while the third comes 400 ms after it and turns.
    for (double dx : {-30.0, -30.0, -30.0}) {
        turned.push_back(model.swipe(dx));
        clock.advance(200);
    }
    EXPECT_EQ(turned, (std::vector{true, false, true}));
    EXPECT_EQ(model.currentPage(), 2);
    clock.advance(1000);
    // After 1000 ms the rate limit is clear; 25 in either direction is not past the threshold,
    // while 26 is and turns back from page 2 to page 1.
    EXPECT_FALSE(model.swipe(-25));
    EXPECT_FALSE(model.swipe(25));
    EXPECT_TRUE(model.swipe(26));
    EXPECT_EQ(model.currentPage(), 1);
}

TEST(WheelSwipe, HorizontalScrollsAreSwipesInTouchpadPixelsOrQuarterAngles)
{
    struct Case {
        QPoint pixel, angle;
        std::optional<double> dx;
    };
    // When the pixel delta is empty, the angle delta divided by 4 is used, so one notch of 120
    // gives 30.
    const Case cases[] = {
        {{-30, 4}, {-240, 32}, -30},      // touchpad: pixels win
        {{3, -40}, {24, -320}, std::nullopt}, // mostly vertical: passed on
        {{}, {-120, 0}, -30},             // one notch of a horizontal wheel turns a page
        {{}, {120, 0}, 30},
        {{}, {0, -120}, std::nullopt},
        {{}, {80, 80}, std::nullopt},     // diagonal: not horizontal
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wheelSwipeDelta(c.pixel, c.angle), c.dx);
    }
}

TEST_F(CarouselTest, TheAutomaticTurnWaitsForDragsAndSwipes)
{
    // With nothing else going on, the automatic turn comes every 5000 ms.
    clock.advance(5000);
    EXPECT_EQ(model.currentPage(), 1);

    // A move of -40 is past the click threshold, so this is a drag, and the automatic turn at
    // 10000 ms is skipped.
    model.dragMoved({-40, 0});
    clock.advance(5000);
    EXPECT_EQ(model.currentPage(), 1); // skipped while dragging
    // The drag ends without turning, because 40 is less than a fifth of 500.
    model.dragEnded({-40, 0}, 500);

    clock.advance(4800);
    model.swipe(-40); // page 2; the automatic turn 200 ms later is skipped
    clock.advance(200);
    EXPECT_EQ(model.currentPage(), 2);
    // The next automatic turn keeps its usual interval and comes 5000 ms later.
    clock.advance(5000);
    EXPECT_EQ(model.currentPage(), 3);
}

TEST_F(CarouselTest, ANewPageCountRestartsTheAutomaticTurn)
{
    // The LAN phone connects while the gateway is down: three pages become four, from the first.
    model.setPageCount(3);
    // A new page count followed by resetToFirstPage restarts the 5000 ms interval, so the 3000 ms
    // already spent on three pages do not count.
    model.resetToFirstPage();
    clock.advance(3000);
    model.setPageCount(4);
    model.resetToFirstPage();
    EXPECT_EQ(model.loopedIndex(), 4);
    clock.advance(4999);
    EXPECT_EQ(model.currentPage(), 0);
    clock.advance(1);
    EXPECT_EQ(model.currentPage(), 1);
}

TEST_F(CarouselTest, TheAutomaticTurnStopsWhileOffScreenAndComesAFullIntervalAfterItsReturn)
{
    clock.advance(4000);
    // While off screen, even 60000 ms bring no turn; the interval starts over at setOnScreen(true)
    // and does not keep the 4000 ms already spent.
    model.setOnScreen(false);
    clock.advance(60000);
    EXPECT_EQ(model.currentPage(), 0);
    model.setOnScreen(true);
    clock.advance(4999);
    EXPECT_EQ(model.currentPage(), 0);
    clock.advance(1);
    EXPECT_EQ(model.currentPage(), 1);
    // A new page set while off screen does not start it either.
    model.setOnScreen(false);
    model.setPageCount(3);
    // The index reached after the new count must stay the same while off screen.
    const int index = model.loopedIndex();
    clock.advance(60000);
    EXPECT_EQ(model.loopedIndex(), index);
}

TEST(LinkStatus, FirstRuleThatHolds)
{
    struct Case {
        bool reachable, lan, gateway, online;
        const char* text;
        LinkStatus::Tone tone;
        int pages;
    };
    using T = LinkStatus::Tone;
    // The rules are tried in order and the first that holds wins. Unreachable beats a LAN phone,
    // and LAN beats the gateway. A gateway whose phone is not online gives the disconnected text
    // and the idle tone. The page count depends only on lan or gateway: 4 with either, 3 with
    // neither.
    const Case cases[] = {
        {false, true, false, false, "网络不可用", T::idle, 4},
        {true, true, false, false, "使用局域网与手机信息同步中...", T::synced, 4},
        {true, false, true, true, "使用网络与手机信息同步中...", T::synced, 4},
        {true, false, true, false, "已断开与手机的通讯", T::idle, 4}, // gateway up, phone away: connected tips
        {true, false, false, true, "已断开与手机的通讯", T::idle, 3},
    };
    for (const Case& c : cases) {
        const LinkStatus s = LinkStatus::of(c.reachable, c.lan, c.gateway, c.online);
        EXPECT_STREQ(s.text, c.text);
        EXPECT_EQ(s.tone, c.tone);
        EXPECT_EQ(TipPage::pagesFor(c.lan, c.gateway).size(), c.pages) << c.text;
    }
}
