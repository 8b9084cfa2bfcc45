#pragma once

#include "core/durations.h"
#include "core/notification_center.h" // ObserverToken

#include <QtGlobal>

#include <functional>

namespace tn {

// Cancelling or destroying the handle before the work ran means it never runs.
using ScheduledTask = ObserverToken;

// Delayed, cancellable work on the main thread, and the monotonic time it is measured in. Components take
// a Scheduler& so tests can run them on virtual time (tests/support/fake_scheduler.h).
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Milliseconds of a monotonic clock.
    virtual qint64 nowMs() const = 0;
    // Runs fn on the main thread once delay has passed, unless the returned handle is reset or destroyed
    // first. Main thread only.
    [[nodiscard]] virtual ScheduledTask schedule(Ms delay, std::function<void()> fn) = 0;

    // The real scheduler: QTimer on the main thread, QElapsedTimer for the time.
    static Scheduler& main();
};

} // namespace tn
