// Rectangles of the capture pipeline: the window-server rules and the text form of the log lines.
#include "capture/screenshots/screen_geometry.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(ScreenGeometry, WritesNumbersAsTheLogShowsThem)
{
    EXPECT_EQ(describe(RectD{0, 0, 120, 120}), QStringLiteral("(0.0, 0.0, 120.0, 120.0)"));
    EXPECT_EQ(describe(PointD{-60.5, 1e-3}), QStringLiteral("(-60.5, 0.001)"));
    EXPECT_EQ(describe(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

TEST(ScreenGeometry, IntersectsHalfOpenAndRoundsOutwards)
{
    EXPECT_EQ(intersection({0, 0, 100, 100}, {50, 60, 100, 100}), (RectD{50, 60, 50, 40}));
    EXPECT_FALSE(intersection({0, 0, 100, 100}, {100, 0, 10, 10})); // touching edges have no area
    EXPECT_FALSE((RectD{0, 0, 10, 10}.contains({10, 5})));
    EXPECT_TRUE((RectD{0, 0, 10, 10}.contains({0, 0})));
    EXPECT_EQ(integral({-0.5, 1.2, 10, 3.1}), (RectD{-1, 1, 11, 4}));
    // Bottom-left and top-left spaces, with a 1080-high primary screen.
    EXPECT_EQ(flipped(RectD{100, 0, 50, 20}, 1080), (RectD{100, 1060, 50, 20}));
    EXPECT_EQ(flipped(flipped(RectD{1, 2, 3, 4}, 900), 900), (RectD{1, 2, 3, 4}));
    EXPECT_EQ(flipped(PointD{7, 80}, 1080), (PointD{7, 1000}));
}
