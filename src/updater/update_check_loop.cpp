/*
 * Drives periodic update checks with a shared generation counter. restart bumps the counter and
 * clears the scheduled task; each callback compares the generation it captured with the current
 * one and ends silently when a later restart has changed it. checkThenWait asks the center to
 * check, and once the answer is handled waitThenCheck schedules the next check one interval later.
 */
#include "updater/update_check_loop.h"

#include "updater/update_download_center.h"

namespace tn {

UpdateCheckLoop::UpdateCheckLoop(UpdateDownloadCenter& center, Scheduler& scheduler, UpdateCheckLoopConfig config)
    : center_(center)
    , scheduler_(scheduler)
    , config_(config)
{
}

UpdateCheckLoop::~UpdateCheckLoop() = default;

void UpdateCheckLoop::restart(bool isLoggedIn)
{
    // Bumped even when signing out, so a check already in flight does not schedule another round.
    const int generation = ++*generation_;
    // Replaces the stored task with an empty one; the bump above already makes any earlier
    // callback a no-op.
    next_ = ScheduledTask();
    if (!isLoggedIn) {
        return;
    }
    // The flag lives on the center, so the immediate check happens once per process: sign in, out,
    // then in again, and the second sign-in waits a full interval first.
    if (!center_.didLaunchCheck) {
        center_.didLaunchCheck = true;
        checkThenWait(generation);
    } else {
        waitThenCheck(generation);
    }
}

void UpdateCheckLoop::checkThenWait(int generation)
{
    // A weak reference, since the center may answer after this loop is gone: then lock fails and
    // the callback does nothing.
    std::weak_ptr<int> current = generation_;
    center_.checkForUpdate([this, current, generation] {
        const auto alive = current.lock();
        if (alive && *alive == generation) {
            waitThenCheck(generation);
        }
    });
}

void UpdateCheckLoop::waitThenCheck(int generation)
{
    next_ = scheduler_.schedule(config_.interval, [this, generation] {
        // A task scheduled before the latest restart finds a newer generation and stops here.
        if (*generation_ == generation) {
            checkThenWait(generation);
        }
    });
}

} // namespace tn
