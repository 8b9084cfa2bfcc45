#include "core/shutdown_list.h"

#include <mutex>
#include <vector>

namespace tn {

namespace {

struct Stops {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
    bool ran = false;
};

Stops& stops()
{
    // Never destroyed: a static made after this one may still add its stop while the process ends.
    static auto* list = new Stops;
    return *list;
}

} // namespace

void ShutdownList::add(std::function<void()> stop)
{
    Stops& list = stops();
    {
        std::lock_guard lock(list.mutex);
        if (!list.ran) {
            list.pending.push_back(std::move(stop));
            return;
        }
    }
    stop();
}

void ShutdownList::runAll()
{
    Stops& list = stops();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(list.mutex);
            list.ran = true;
            if (list.pending.empty()) {
                return;
            }
            next = std::move(list.pending.back());
            list.pending.pop_back();
        }
        next(); // without the lock: a stop may make (and so add) another object
    }
}

} // namespace tn
