#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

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

// How many more files work that waits its turn may open now: waitingFileBound() less the files that sends
// hold open (OpenedFile::openCount()), whatever road they came by; none while the descriptor reserve is let
// go (a shortage was met and descriptors have not come back). Every road that holds files waiting by name
// opens the next one only while this is above zero. Any thread.
int waitingFileRoom();

// A few descriptors held back, open on /dev/null, for what the process and Qt start on demand: a new
// thread's event loop needs one for its wake-up and aborts the process when it cannot get it, and a child
// process needs its pipes. When a file's open meets a shortage the reserve is let go, so that those find
// descriptors free; it is taken back once twice as many are free again, at the next look of waitingFileRoom()
// (the screenshot folder's scan looks every second, a road with files waiting more often). Any thread; the
// descriptors are opened and closed outside the lock.
class DescriptorReserve {
public:
    static constexpr int DefaultCount = 16;

    static DescriptorReserve& shared();
    explicit DescriptorReserve(int count = DefaultCount) : count_(count) {}
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Takes the descriptors (at launch, while they are plentiful).
    void hold();
    // A shortage was met: lets go of what is held. Nothing happens before hold().
    void letGo();
    // Takes the descriptors back when it was let go and twice their number are free now; whether the reserve
    // is let go after the call.
    bool retakeWhenFree();
    bool isLetGo() const { return letGo_.load(); }
    int held() const;

private:
    bool open(std::vector<int>& into) const;

    const int count_;
    mutable std::mutex mutex_;
    std::vector<int> fds_;
    bool used_ = false;
    std::atomic<bool> letGo_{false};
};

// Starts every thread the pool may run and keeps them for the process's life. A thread started later
// (Qt's painting and image conversions start the global pool's threads on demand and let them go after
// 30 s idle) needs a descriptor for its event loop's wake-up, and one that cannot get it aborts the process.
// Waits at most a few seconds for the threads to start.
void keepPoolThreadsStarted(QThreadPool& pool);

} // namespace tn
