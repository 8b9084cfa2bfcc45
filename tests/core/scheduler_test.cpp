#include "core/scheduler.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(Scheduler, RunsDueWorkAndNeverCancelledWork)
{
    Scheduler& scheduler = Scheduler::main();
    QStringList ran;
    // Due well after "first" even when a loaded machine holds this thread between the two calls.
    ScheduledTask later = scheduler.schedule(Ms{1000}, [&] { ran << QStringLiteral("later"); });
    ScheduledTask first = scheduler.schedule(Ms{0}, [&] { ran << QStringLiteral("first"); });
    ScheduledTask cancelled = scheduler.schedule(Ms{1}, [&] { ran << QStringLiteral("cancelled"); });
    // Replacing a task from inside the work it runs is allowed.
    ScheduledTask self;
    self = scheduler.schedule(Ms{2}, [&] { self = scheduler.schedule(Ms{0}, [&] { ran << QStringLiteral("again"); }); });
    cancelled.reset();
    ASSERT_TRUE(test::waitFor([&] { return ran.size() == 3; }));
    test::processEvents();
    EXPECT_EQ(ran.first(), QStringLiteral("first"));
    ran.sort();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("again"), QStringLiteral("first"), QStringLiteral("later")}));
}
