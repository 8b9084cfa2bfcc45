/*
 * Subscribes the router to the three content notifications on the main queue and counts each one
 * delivered; the routing step only increments the counter, whatever the notification carries.
 */
#include "capture/clipboard_sync_router.h"

#include "core/notification_names.h"

namespace tn {

void ClipboardSyncRouter::startListening()
{
    // Observers already exist, so a second start would add duplicates and every item would be
    // counted twice.
    if (!observers_.empty()) {
        return;
    }
    for (const char* name : {Notifications::DidReceiveText, Notifications::DidReceiveFileURL, Notifications::DidReceiveImage}) {
        observers_.push_back(NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::MainQueue,
            [this](const Notification& n) { route(n); }));
    }
}

void ClipboardSyncRouter::route(const Notification&)
{
    ++received_;
}

} // namespace tn
