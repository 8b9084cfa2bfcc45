/*
 * Alerts stay in arrival order; the front is the shown one, and dismissing a fatal front empties
 * the queue.
 */
#include "ui/shell/alert_queue.h"

namespace tn {

bool AlertQueue::push(Alert alert)
{
    alerts_.push_back(std::move(alert));
    return alerts_.size() == 1;
}

bool AlertQueue::dismiss()
{
    if (alerts_.empty()) {
        return false;
    }
    const bool quit = alerts_.front().quitAfter;
    alerts_.pop_front();
    if (quit) {
        alerts_.clear();
    }
    return quit;
}

} // namespace tn
