#pragma once

#include "core/notification_center.h"
#include "lan/phone_link.h"

#include <vector>

namespace tn {

// Decides the road of each item of content: over the LAN link while a phone is connected there, else
// through the cloud. It observes "didReceiveText", "didReceiveFileURL" and "didReceiveImage" on the main
// queue. Main thread only.
class ClipboardSyncRouter {
public:
    // phoneLink: the LAN road, installed while a phone is connected.
    explicit ClipboardSyncRouter(PhoneLink& phoneLink) : phoneLink_(phoneLink) {}

    // The first call installs the three observers; later calls do nothing.
    void startListening();
    bool isListening() const { return !observers_.empty(); }

    PhoneLink& phoneLink() { return phoneLink_; }

    // What arrived since listening began.
    int receivedCount() const { return received_; }

private:
    void route(const Notification& notification);

    PhoneLink& phoneLink_;
    std::vector<ObserverToken> observers_;
    int received_ = 0;
};

} // namespace tn
