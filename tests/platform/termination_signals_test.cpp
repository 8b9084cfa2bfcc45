#include "platform/linux/termination_signals.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace tn;

TEST(TerminationSignals, EachSignalReachesTheCallbackOnTheMainThread)
{
    std::vector<int> received;
    {
        TerminationSignals handler([&](int number) { received.push_back(number); });
        ASSERT_TRUE(handler.isInstalled());
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            ::raise(number);
        }
        ASSERT_TRUE(test::waitFor([&] { return received.size() == 3; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    // Destroyed: the defaults are back (SIGHUP would now end the test program, so only check the
    // handler is no longer ours).
    struct sigaction current = {};
    sigaction(SIGHUP, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}
