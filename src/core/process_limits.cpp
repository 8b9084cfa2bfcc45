#include "core/process_limits.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

namespace tn {

std::optional<OpenFileLimit> raiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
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
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 1, cap));
}

void keepPoolThreadsStarted(QThreadPool& pool)
{
    pool.setExpiryTimeout(-1);
    // Each task holds its thread until all have one, so every task starts a thread of its own.
    const int count = pool.maxThreadCount();
    auto started = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i) {
        pool.start([started, go] {
            started->release();
            go->acquire();
        });
    }
    started->tryAcquire(count, 5000);
    go->release(count);
}

} // namespace tn
