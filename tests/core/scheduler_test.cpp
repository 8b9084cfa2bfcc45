// The main-thread scheduler, on a few milliseconds of real time.
#include "core/scheduler.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tn;

TEST(Scheduler, RunsWorkOnceUnlessCancelled)
{
    Scheduler& scheduler = Scheduler::main();
    std::vector<int> ran;
    const qint64 start = scheduler.nowMs();
    ScheduledTask kept = scheduler.schedule(Ms(2), [&] { ran.push_back(1); });
    ScheduledTask cancelled = scheduler.schedule(Ms(1), [&] { ran.push_back(2); });
    cancelled.reset();
    {
        ScheduledTask dropped = scheduler.schedule(Ms(1), [&] { ran.push_back(3); });
    }
    ASSERT_TRUE(test::waitFor([&] { return !ran.empty(); }));
    test::processEvents();
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_GE(scheduler.nowMs() - start, 2);
    kept.reset(); // after it ran: nothing happens
}
