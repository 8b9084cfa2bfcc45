#pragma once

#include "core/durations.h"
#include "core/notification_center.h" // ObserverToken

#include <QtGlobal>

#include <functional>

namespace tn {

// A pending piece of delayed work; cancelled when reset or destroyed. Movable, not copyable.
using ScheduledTask = ObserverToken;

// Delayed, cancellable work on the main thread, and the monotonic time it runs on.
// Interface state machines take one so that tests can run them on a virtual clock.
// Main thread only: schedule() and the work itself run there.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;
    // Runs fn once, delay from now (0: after the current event, "later"). Work due at the same time runs
    // in the order it was scheduled. Resetting the returned task before it ran cancels it.
    [[nodiscard]] virtual ScheduledTask schedule(Ms delay, std::function<void()> fn) = 0;

    // The application's scheduler: QTimer on the GUI thread, steady clock.
    static Scheduler& main();
};

} // namespace tn
