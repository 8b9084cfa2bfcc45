#pragma once

#include "core/durations.h"
#include "core/scheduler.h"

#include <memory>

namespace tn {

class UpdateDownloadCenter;

struct UpdateCheckLoopConfig {
    Ms interval{3'600'000}; // one hour
};

// The main window's update task: while a user is signed in, one check when the first signed-in user
// of the process is seen, then one check an hour after the previous one has been answered. Every
// change of the signed-in state restarts it: the rhythm starts from zero and a signed-out state ends
// it. A check already sent still applies its answer. Main thread only.
class UpdateCheckLoop {
public:
    // The production loop takes the scheduler of the boot clock, so that time spent suspended counts.
    UpdateCheckLoop(UpdateDownloadCenter& center, Scheduler& scheduler, UpdateCheckLoopConfig config = {});
    ~UpdateCheckLoop();

    void restart(bool isLoggedIn);

private:
    void checkThenWait(int generation);
    void waitThenCheck(int generation);

    UpdateDownloadCenter& center_;
    Scheduler& scheduler_;
    UpdateCheckLoopConfig config_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    ScheduledTask next_;
};

} // namespace tn
