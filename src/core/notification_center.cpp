/*
 * Keeps a list of observers, each keyed by notification name and optional sender, and delivers
 * posted notifications either on the posting thread or queued on the main thread. A token from
 * addObserver removes its entry and clears a shared alive flag that every pending delivery checks.
 */
#include "core/notification_center.h"

#include "core/main_thread.h"

#include <algorithm>

namespace tn {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString& name, const void* sender, Delivery delivery,
                                              Handler handler)
{
    auto entry = std::make_shared<Entry>(
        Entry{name, sender, delivery, std::move(handler), std::make_shared<std::atomic_bool>(true)});
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::weak_ptr<Entry> weak = entry;
    // The token holds only a weak reference, so it does nothing once the entry is gone. Clearing
    // alive before taking the lock stops queued deliveries from calling the handler.
    return ObserverToken([this, weak] {
        auto e = weak.lock();
        if (!e) {
            return;
        }
        e->alive->store(false);
        std::lock_guard lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), e), entries_.end());
    });
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    // Matches are copied under the lock and handlers run outside it, so a handler may add or
    // remove observers or post again.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            // An observer with a null sender receives that name from every sender.
            if (e->name == name && (e->sender == nullptr || e->sender == sender)) {
                matching.push_back(e);
            }
        }
    }
    const Notification note{name, sender, userInfo};
    for (const auto& e : matching) {
        if (e->delivery == Delivery::Posting) {
            if (e->alive->load()) {
                e->handler(note);
            }
        } else {
            // A token released before delivery cancels the queued call.
            MainThread::post([e, note] {
                if (e->alive->load()) {
                    e->handler(note);
                }
            });
        }
    }
}

} // namespace tn
