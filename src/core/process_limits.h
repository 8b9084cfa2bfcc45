#pragma once

#include <QtGlobal>

#include <optional>

class QThreadPool;

namespace tn {

// The process's limit on open files. A desktop session starts programs with a soft limit of 1024,
// which a server that holds a socket per peer reaches long before the hard limit.
struct OpenFileLimit {
    quint64 before = 0;
    quint64 after = 0;
};

// Raises the soft limit to the hard one; none when the limits cannot be read or set.
std::optional<OpenFileLimit> raiseOpenFileLimit();

// How many descriptors work that waits its turn (files queued for a send) may hold: a quarter of the soft
// limit as it is now, at most 256, so that what the process needs meanwhile (sockets, a new thread's wake-up
// pipe, the log) always finds one free.
int waitingFileBound();

// Starts every thread the pool may run and keeps them for the process's life. A thread started later
// (Qt's painting and image conversions start the global pool's threads on demand and let them go after
// 30 s idle) needs a descriptor for its event loop's wake-up, and one that cannot get it aborts the process.
// Waits at most a few seconds for the threads to start.
void keepPoolThreadsStarted(QThreadPool& pool);

} // namespace tn
