#pragma once

#include "core/notification_center.h"
#include "lan/phone_link.h"

#include <vector>

namespace tn {

// Decides the road of each item of content: over the LAN link while a phone is connected there, else
// through the cloud. It observes "didReceiveText", "didReceiveFileURL" and "didReceiveImage" on the main
// queue. Main thread only.
//
// The two LAN send hooks it calls are kept by the LAN library (LanSendHooks), which sets, retires and
// clears them; lanSendText() and lanSendFile() reach them.
class ClipboardSyncRouter {
public:
    static ClipboardSyncRouter& shared();
    explicit ClipboardSyncRouter(LanSendHooks& hooks = LanSendHooks::shared()) : hooks_(hooks) {}

    // The first call installs the three observers; later calls do nothing.
    void startListening();
    bool isListening() const { return !observers_.empty(); }

    LanSendHooks::TextHook& lanSendText() { return hooks_.lanSendText; }
    LanSendHooks::FileHook& lanSendFile() { return hooks_.lanSendFile; }

    // What arrived since listening began (the routing itself comes with the clipboard-sync work).
    int receivedCount() const { return received_; }

private:
    void route(const Notification& notification);

    LanSendHooks& hooks_;
    std::vector<ObserverToken> observers_;
    int received_ = 0;
};

} // namespace tn
