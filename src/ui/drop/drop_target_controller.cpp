/*
 * Runs the home page's drop target: it keeps dropState in step with hover, drops, upload results
 * and connection changes, and sends through a DropSendTracker. A drop is refused or taken at once
 * and then processed on a scheduled task. A send moves to sending. Results and rule outcomes
 * return to waiting after the resultReset delay, and the time-out returns to waiting at once.
 */
#include "ui/drop/drop_target_controller.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/localize.h"

#include <utility>

namespace tn {

namespace {
const QString& kCategory = LogCategory::Clipboard;
using S = MiniPanelDisplayState;
}

DropTargetController::DropTargetController(Environment env)
    : env_(std::move(env))
    , sends_({env_.center, env_.scheduler, env_.config.sendingTimeout,
              [this](MiniPanelDisplayState outcome) { handleUploadResult(outcome); },
              [this] {
                  logWarn(kCategory, QStringLiteral("主窗口拖拽：未收到发送结果，恢复等待"));
                  setState(S::waitingForDrop);
              },
              // The card has moved on: the late outcome is a message.
              [this](MiniPanelDisplayState outcome) { showMessage(L(DropStateStyle::of(outcome).text)); }})
{
}

void DropTargetController::setState(MiniPanelDisplayState state)
{
    // Leaving sending makes the tracker forget its files, so their results no longer change this
    // state.
    if (state != S::sending) {
        sends_.forget();
    }
    dropState.set(state);
}

void DropTargetController::showMessage(const QString& text)
{
    // Empty text and a missing handler are both skipped.
    if (!text.isEmpty() && env_.showMessage) {
        env_.showMessage(text);
    }
}

void DropTargetController::updateHoverState(bool targeted)
{
    isDropTargeted_ = targeted;
    const S state = dropState.get();
    // Hover changes only the idle states; while sending or showing a result, the pointer leaves
    // the state as it is.
    if (state == S::waitingForDrop || state == S::hovering) {
        setState(targeted ? S::hovering : S::waitingForDrop);
    }
}

bool DropTargetController::handleDrop(bool offersUrls, const QList<QUrl>& urls)
{
    updateHoverState(false);
    if (const auto refusal = refuseWindowDrop(env_.gate, offersUrls)) {
        showMessage(refusal->message);
        return false;
    }
    // Taken drops are processed in order, each on its own; the last one sets the state.
    takenDrops_.append(urls);
    // Only the first drop of a batch schedules the task; drops taken before it runs join the list,
    // so two quick drops are processed in one pass, in order.
    if (takenDrops_.size() == 1) {
        processTask_ = env_.scheduler.schedule(Ms{0}, [this] {
            const QList<QList<QUrl>> drops = std::exchange(takenDrops_, {});
            for (const QList<QUrl>& drop : drops) {
                processDroppedURLs(drop);
            }
        });
    }
    return true;
}

void DropTargetController::processDroppedURLs(const QList<QUrl>& urls)
{
    const DropDecision d = processWindowDrop(env_.gate, urls);
    using O = DropDecision::Outcome;
    if (d.outcome == O::send) {
        // The state is set before the posts, so a result that comes at once is not overwritten.
        dropResetWorkItem_.reset();
        // Set directly rather than through setState, so files still under way from an earlier send
        // are not forgotten and the new ones join them.
        dropState.set(S::sending);
        sends_.send(d.files);
    } else if (const auto state = d.state()) {
        setState(*state);
        scheduleDropReset(env_.config.resultReset);
    }
    for (const QString& line : d.warnings) {
        logWarn(kCategory, line);
    }
    showMessage(d.message);
}

void DropTargetController::handleUploadResult(MiniPanelDisplayState state)
{
    // Results that come after the state has left sending are ignored.
    if (dropState.get() != S::sending) {
        return;
    }
    setState(state);
    scheduleDropReset(env_.config.resultReset);
}

void DropTargetController::scheduleDropReset(Ms delay)
{
    dropResetWorkItem_ = env_.scheduler.schedule(delay, [this] {
        const S state = dropState.get();
        // Only result states go back to waiting; if a hover or a new send began meanwhile, the
        // reset does nothing.
        if (state == S::success || state == S::failed || state == S::unsupportedFormat || state == S::busy) {
            setState(S::waitingForDrop);
        }
    });
}

void DropTargetController::resetOnConnectionChange()
{
    // A pending reset is cancelled before going back to waiting.
    dropResetWorkItem_.reset();
    setState(S::waitingForDrop);
}

} // namespace tn
