#pragma once

#include "core/notification_center.h"
#include "core/observable.h"
#include "core/scheduler.h"
#include "ui/drop/drop_display_state.h"
#include "ui/drop/drop_rules.h"
#include "ui/drop/drop_send_tracker.h"

#include <functional>
#include <vector>

namespace tn {

struct DropTargetConfig {
    Ms resultReset{1500};      // a shown outcome goes back to waiting
    Ms sendingTimeout{120000}; // no result for the drop's files: back to waiting
};

// The home page as drop target: what a drop does and what its card shows (waitingForDrop: no card).
//
// Main thread only. The page forwards its drag events; a drop it takes is processed in a task after
// the drop event, so the card first follows the end of the drag and then shows the outcome. One pending
// reset at a time; results count only for the files this page posted. The outcome of a send that
// outlasted the time-out comes as a message.
class DropTargetController {
public:
    struct Environment {
        DropGate gate;
        NotificationCenter& center;
        Scheduler& scheduler;
        std::function<void(const QString&)> showMessage; // the message HUD
        DropTargetConfig config{};
    };

    explicit DropTargetController(Environment env);

    Observable<MiniPanelDisplayState> dropState{MiniPanelDisplayState::waitingForDrop};
    bool isDropTargeted() const { return isDropTargeted_; }

    // A drag that carries URLs enters (true) or leaves (false) the page.
    void updateHoverState(bool targeted);
    // The drag was released over the page; answers whether the page takes the drop.
    bool handleDrop(bool offersUrls, const QList<QUrl>& urls);
    void processDroppedURLs(const QList<QUrl>& urls);

    void handleUploadResult(MiniPanelDisplayState state);
    // Replaces the pending reset.
    void scheduleDropReset(Ms delay);
    // The phone connected to or left the LAN: the card goes away at once.
    void resetOnConnectionChange();

private:
    void setState(MiniPanelDisplayState state);
    void showMessage(const QString& text);

    Environment env_;
    bool isDropTargeted_ = false;
    DropSendTracker sends_;
    ScheduledTask dropResetWorkItem_;
    QList<QList<QUrl>> takenDrops_;
    ScheduledTask processTask_;
};

} // namespace tn
