// One global input monitor shared by several watchers.
#include "platform/global_input_share.h"
#include "support/fake_input_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tn;

TEST(GlobalInputShare, RunsTheMonitorWhileAnyClientRunsAndDeliversToEach)
{
    test::FakeInputMonitor monitor;
    GlobalInputShare share(monitor);
    auto selection = share.client();
    auto screenshots = share.client();
    std::vector<std::string> seen;
    auto pointer = [&](const std::string& who) {
        return [&seen, who](const PointerEvent& e) { seen.push_back(who + (e.action == PointerEvent::Action::Down ? " down" : " up")); };
    };

    ASSERT_TRUE(selection->start({pointer("s"), [&](const KeyPress&) { seen.push_back("key"); }}));
    ASSERT_TRUE(screenshots->start({pointer("p"), {}}));
    EXPECT_EQ(monitor.starts, 1);
    monitor.press({1, 1});
    monitor.key(0, U'a'); // only to the client that asked for keys
    std::sort(seen.begin(), seen.begin() + 2);
    EXPECT_EQ(seen, std::vector<std::string>({"p down", "s down", "key"}));

    // One stops: the other goes on; the last one's stop stops the monitor.
    seen.clear();
    selection->stop();
    EXPECT_FALSE(selection->isRunning());
    EXPECT_TRUE(monitor.isRunning());
    monitor.release({1, 1});
    EXPECT_EQ(seen, std::vector<std::string>{"p up"});
    screenshots.reset(); // going away stops it
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(monitor.stops, 1);

    // A session whose input cannot be watched: every client is told so.
    monitor.available = false;
    EXPECT_FALSE(selection->start({pointer("s"), {}}));
    EXPECT_FALSE(selection->isRunning());
}

TEST(GlobalInputShare, AHandlerMayStopAnyClientWhileAnEventIsDelivered)
{
    test::FakeInputMonitor monitor;
    GlobalInputShare share(monitor);
    auto first = share.client();
    auto second = share.client();
    int calls = 0;
    auto stopBoth = [&](const PointerEvent&) {
        ++calls;
        first->stop();
        second->stop();
    };
    ASSERT_TRUE(first->start({stopBoth, {}}));
    ASSERT_TRUE(second->start({stopBoth, {}}));
    monitor.press({0, 0});
    EXPECT_EQ(calls, 1); // the other was stopped before its turn
    EXPECT_FALSE(monitor.isRunning());
}
