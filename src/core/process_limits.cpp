/*
 * Manages descriptor headroom. It raises RLIMIT_NOFILE, bounds how many files queued sends may
 * hold, and keeps a DescriptorReserve of /dev/null descriptors. The reserve is released on a
 * shortage and retaken once /proc/self/fd shows enough free. waitingFileRoom ties these together:
 * it first lets the reserve try to come back and reports zero until it has. keepPoolThreadsStarted
 * starts a pool's threads up front, so their wake-up descriptors are taken while plenty are free.
 */
#include "core/process_limits.h"

#include "core/opened_file.h"

#include <QDir>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tn {

std::optional<OpenFileLimit> raiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    // Both fields start as the current soft limit; after changes only when the limit is raised.
    OpenFileLimit result{static_cast<quint64>(limit.rlim_cur), static_cast<quint64>(limit.rlim_cur)};
    // An unlimited hard limit is no number the kernel takes for open files.
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? rlim_t(65536) : limit.rlim_max;
    if (limit.rlim_cur < target) {
        limit.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::nullopt;
        }
        result.after = static_cast<quint64>(limit.rlim_cur);
    }
    return result;
}

int waitingFileBound()
{
    constexpr rlim_t cap = 256;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 64; // a quarter of the smallest limit a session starts programs with
    }
    // Example: a soft limit of 1024 gives 256 (the cap), 256 gives 64, and 2 gives 0, which is
    // clamped up to 1.
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 1, cap));
}

int waitingFileRoom()
{
    // True while the reserve is still let go, so no new waiting file opens until the descriptors
    // are back.
    if (DescriptorReserve::shared().retakeWhenFree()) {
        return 0;
    }
    // Example: a bound of 256 with 250 files open leaves 6; more files open than the bound gives
    // 0.
    return std::max(0, waitingFileBound() - OpenedFile::openCount());
}

namespace {

// How many descriptors the process may still open; none when that cannot be told (listing the open ones
// takes a descriptor itself).
std::optional<qint64> freeDescriptors()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists()) {
        return std::nullopt;
    }
    // The listing's own descriptor is among those listed.
    const qint64 open = fds.entryList(QDir::System | QDir::NoDotAndDotDot | QDir::AllEntries).size() - 1;
    if (open <= 0) {
        return std::nullopt;
    }
    return qint64(limit.rlim_cur) - open;
}

} // namespace

DescriptorReserve& DescriptorReserve::shared()
{
    static DescriptorReserve reserve;
    return reserve;
}

DescriptorReserve::~DescriptorReserve()
{
    for (const int fd : fds_) {
        ::close(fd);
    }
}

bool DescriptorReserve::open(std::vector<int>& into) const
{
    // All or nothing: any failed open closes every descriptor taken so far and leaves into empty.
    while (int(into.size()) < count_) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            for (const int taken : into) {
                ::close(taken);
            }
            into.clear();
            return false;
        }
        into.push_back(fd);
    }
    return true;
}

void DescriptorReserve::hold()
{
    std::vector<int> taken;
    // When the descriptors cannot all be opened, the reserve keeps its previous state.
    if (!open(taken)) {
        return;
    }
    std::vector<int> previous;
    {
        const std::lock_guard lock(mutex_);
        // A repeated hold() replaces the held set; the old descriptors are closed after unlocking.
        previous = std::exchange(fds_, std::move(taken));
        used_ = true;
        letGo_ = false;
    }
    for (const int fd : previous) {
        ::close(fd);
    }
}

void DescriptorReserve::letGo()
{
    std::vector<int> released;
    {
        const std::lock_guard lock(mutex_);
        if (!used_) {
            return;
        }
        released = std::exchange(fds_, {});
        // letGo_ is written under the lock but is atomic, so retakeWhenFree and isLetGo can read
        // it without the lock.
        letGo_ = true;
    }
    for (const int fd : released) {
        ::close(fd);
    }
}

bool DescriptorReserve::retakeWhenFree()
{
    if (!letGo_.load()) {
        return false;
    }
    const std::optional<qint64> free = freeDescriptors();
    // Example: with 16 held back, at least 32 must be free, leaving 16 free after the retake. When
    // the free count cannot be told, the reserve stays let go.
    if (!free || *free < 2 * qint64(count_)) {
        return true;
    }
    std::vector<int> taken;
    if (!open(taken)) {
        return true;
    }
    std::vector<int> surplus;
    {
        const std::lock_guard lock(mutex_);
        // Checked again under the lock, because the opens ran outside it and another thread may
        // have retaken or held the reserve meanwhile.
        if (letGo_.load()) {
            fds_ = std::move(taken);
            letGo_ = false;
        } else {
            surplus = std::move(taken); // another thread took them back meanwhile
        }
    }
    for (const int fd : surplus) {
        ::close(fd);
    }
    return false;
}

int DescriptorReserve::held() const
{
    const std::lock_guard lock(mutex_);
    return int(fds_.size());
}

void keepPoolThreadsStarted(QThreadPool& pool)
{
    // -1 means idle threads never expire, so started threads stay.
    pool.setExpiryTimeout(-1);
    // Each task holds its thread until all have one, so every task starts a thread of its own.
    const int count = pool.maxThreadCount();
    auto started = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i) {
        // Each task releases started and then blocks on go, keeping its thread busy, so the pool
        // has to start a new thread for the next task.
        pool.start([started, go] {
            started->release();
            go->acquire();
        });
    }
    // Waits up to 5000 ms for all tasks to report in; go is released either way, so the tasks end
    // even if some never started.
    started->tryAcquire(count, 5000);
    go->release(count);
}

} // namespace tn
