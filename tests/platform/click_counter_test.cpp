// Click counts made up from presses: same button, within the interval and the distance, in a row.
#include "platform/linux/click_counter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tn;

// Each press goes to one fresh counter in order, and expected is the count that press must return;
// the last case is the worked one: from 0xFFFFFF00 to 0x10 is 0x110, 272 ms taken modulo 2^32,
// inside the 400 ms interval.
TEST(ClickCounter, CountsPressesInARowOfOneButtonCloseInTimeAndPlace)
{
    struct Press {
        int button;
        QPointF at;
        quint32 time;
        int expected;
    };
    const struct {
        const char* name;
        std::vector<Press> presses;
    } cases[] = {
        {"triple click", {{1, {10, 10}, 1000, 1}, {1, {11, 10}, 1300, 2}, {1, {11, 11}, 1600, 3}}},
        {"too slow", {{1, {10, 10}, 1000, 1}, {1, {10, 10}, 1401, 1}}},
        {"exactly the interval", {{1, {10, 10}, 1000, 1}, {1, {10, 10}, 1400, 2}}},
        {"too far", {{1, {10, 10}, 1000, 1}, {1, {16, 10}, 1100, 1}}},
        {"another button", {{1, {10, 10}, 1000, 1}, {3, {10, 10}, 1100, 1}, {1, {10, 10}, 1200, 1}}},
        {"across the server clock's wrap", {{1, {0, 0}, 0xFFFFFF00u, 1}, {1, {0, 0}, 0x10, 2}}},
    };
    for (const auto& c : cases) {
        ClickCounter counter;
        for (const Press& p : c.presses) {
            // Every press uses an interval of 400 and a distance of 5.0, so 1400 after 1000 still
            // counts as within the interval while x moving from 10 to 16 is too far.
            EXPECT_EQ(counter.press(p.button, p.at, p.time, 400, 5.0), p.expected) << c.name;
        }
    }
}

TEST(ClickCounter, AReleaseCarriesTheCountOfItsPress)
{
    ClickCounter counter;
    // Before any press, a release counts as a single click.
    EXPECT_EQ(counter.countForRelease(1), 1);
    counter.press(1, {}, 100, 400, 5.0);
    counter.press(1, {}, 200, 400, 5.0);
    EXPECT_EQ(counter.countForRelease(1), 2);
    // Counts are kept per button: button 3 was never pressed, so its release counts 1.
    EXPECT_EQ(counter.countForRelease(3), 1);
}
