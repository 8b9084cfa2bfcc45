#include "core/process_limits.h"

#include <algorithm>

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

} // namespace tn
