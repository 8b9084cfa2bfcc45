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

struct MiniPanelConfig {
    Ms releaseHide{1000};      // a release with nothing dropped
    Ms resultHide{1500};       // after a result, a refused drop, and a result shown late
    Ms unsupportedReset{1500}; // "unsupported" back to waiting (should a new drag keep the panel up)
    Ms sendingTimeout{120000}; // no result for the drop's files: back to waiting and away
};

// What the panel's logic needs of its window.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    virtual bool isVisible() const = 0;
    // Bottom right of the available area of the primary screen, in front, without taking focus.
    virtual void showAtBottomRight() = 0;
    virtual void orderOut() = 0;
    // A short message over the panel (the message HUD).
    virtual void showMessage(const QString& text) = 0;
};

// The floating drop panel's behaviour: when it comes up and goes away, what a drop does, and which
// state it shows. The window is a port so the rules run without a display.
//
// Main thread only. Timing comes from the scheduler: one pending hide at a time (a new one replaces it),
// the unsupported reset on its own. Results are taken from the notification center on the main queue
// and count only for the files this panel posted. A drop that comes to nothing leaves nothing on screen:
// the panel goes away after its message. The outcome of a send that outlasted the time-out still comes
// up, as a message on the panel.
class MiniPanelController {
public:
    struct Environment {
        DropGate gate;
        std::function<bool()> isMainWindowHidden;
        std::function<bool()> dragCarriesFileUrls;
        std::function<void()> showMainWindow;
        NotificationCenter& center;
        Scheduler& scheduler;
        MiniPanelConfig config{};
    };

    MiniPanelController(Environment env, PanelWindow& window);

    // MiniPanelState.displayState: what the panel shows.
    Observable<MiniPanelDisplayState> displayState{MiniPanelDisplayState::waitingForDrop};

    // A left-button drag anywhere: brings the panel up for a file drag while the main window is hidden.
    void handleGlobalDrag();
    // A left-button release anywhere: an idle panel goes away a moment later.
    void handleMouseUp();

    // The panel as drop target.
    void dragEntered();
    void dragExited();
    // Answers whether the drop is taken.
    bool performDrop(const QList<QUrl>& urls);

    void doubleClicked();
    // The main window comes forward: the panel steps aside.
    void dismissForMainWindow();

    // Replaces the pending hide.
    void scheduleHide(Ms delay);
    // Orders the panel out now and resets its state.
    void hidePanel();
    void showResultState(MiniPanelDisplayState state);
    // The outcome of files the panel stopped waiting for: a short message, the panel's state unchanged.
    void showLateResult(MiniPanelDisplayState state);

private:
    void setState(MiniPanelDisplayState state);

    Environment env_;
    PanelWindow& window_;
    DropSendTracker sends_;
    ScheduledTask hideWorkItem_;
    ScheduledTask unsupportedReset_;
};

} // namespace tn
