#include "ui/drop/mini_panel_controller.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/localize.h"

namespace tn {

namespace {
const QString& kCategory = LogCategory::Clipboard;
}

MiniPanelController::MiniPanelController(Environment env, PanelWindow& window)
    : env_(std::move(env))
    , window_(window)
    , sends_({env_.center, env_.scheduler, env_.config.sendingTimeout,
              [this](MiniPanelDisplayState outcome) { showResultState(outcome); },
              [this] {
                  logWarn(kCategory, QStringLiteral("悬浮窗拖拽：未收到发送结果，恢复等待"));
                  hidePanel();
              },
              [this](MiniPanelDisplayState outcome) { showLateResult(outcome); }})
{
}

void MiniPanelController::setState(MiniPanelDisplayState state)
{
    if (state != MiniPanelDisplayState::sending) {
        // Whatever this panel was sending is no longer what it shows.
        sends_.forget();
    }
    displayState.set(state);
}

void MiniPanelController::handleGlobalDrag()
{
    if (!env_.isMainWindowHidden() || !env_.gate.isLoggedIn()) {
        return;
    }
    if (!env_.dragCarriesFileUrls()) {
        return;
    }
    hideWorkItem_.reset();
    if (!window_.isVisible()) {
        setState(MiniPanelDisplayState::waitingForDrop);
        window_.showAtBottomRight();
    }
}

void MiniPanelController::handleMouseUp()
{
    // A hide already under way (after a refused drop's message) is left as it is.
    if (env_.isMainWindowHidden() && window_.isVisible() && !hideWorkItem_
        && displayState.get() == MiniPanelDisplayState::waitingForDrop) {
        scheduleHide(env_.config.releaseHide);
    }
}

void MiniPanelController::dragEntered()
{
    hideWorkItem_.reset(); // never away from under the pointer
    setState(MiniPanelDisplayState::hovering);
}

void MiniPanelController::dragExited()
{
    setState(MiniPanelDisplayState::waitingForDrop);
}

bool MiniPanelController::performDrop(const QList<QUrl>& urls)
{
    const DropDecision d = evaluatePanelDrop(env_.gate, urls);
    for (const QString& line : d.warnings) {
        logWarn(kCategory, line);
    }
    if (!d.message.isEmpty()) {
        window_.showMessage(d.message);
    }
    using O = DropDecision::Outcome;
    switch (d.outcome) {
    case O::notSignedIn:
    case O::phoneUnreachable:
        // Nothing was sent: the panel says so, then goes.
        setState(MiniPanelDisplayState::waitingForDrop);
        scheduleHide(env_.config.resultHide);
        break;
    case O::noFiles:
        // Not taken (a web link): as after a release with nothing dropped.
        setState(MiniPanelDisplayState::waitingForDrop);
        scheduleHide(env_.config.releaseHide);
        break;
    case O::busy:
        if (window_.isVisible()) {
            hideWorkItem_.reset();
            setState(MiniPanelDisplayState::busy);
            scheduleHide(env_.config.resultHide);
        }
        break;
    case O::unsupported:
        setState(MiniPanelDisplayState::unsupportedFormat);
        // Only the unsupported notice itself goes back to waiting: a newer drop keeps its state.
        unsupportedReset_ = env_.scheduler.schedule(env_.config.unsupportedReset, [this] {
            if (displayState.get() == MiniPanelDisplayState::unsupportedFormat) {
                setState(MiniPanelDisplayState::waitingForDrop);
            }
        });
        scheduleHide(env_.config.resultHide);
        break;
    case O::send:
        // The state is set before the posts, so a result that comes at once is not overwritten.
        displayState.set(MiniPanelDisplayState::sending);
        sends_.send(d.files);
        break;
    }
    return d.accepted;
}

void MiniPanelController::showResultState(MiniPanelDisplayState state)
{
    if (!window_.isVisible()) {
        return;
    }
    hideWorkItem_.reset();
    setState(state);
    scheduleHide(env_.config.resultHide);
}

void MiniPanelController::showLateResult(MiniPanelDisplayState state)
{
    // A hidden panel comes up for the message alone and goes again after it.
    if (!window_.isVisible()) {
        window_.showAtBottomRight();
        scheduleHide(env_.config.resultHide);
    }
    window_.showMessage(L(DropStateStyle::of(state).text));
}

void MiniPanelController::scheduleHide(Ms delay)
{
    hideWorkItem_ = env_.scheduler.schedule(delay, [this] { hidePanel(); });
}

void MiniPanelController::hidePanel()
{
    hideWorkItem_.reset();
    window_.orderOut();
    setState(MiniPanelDisplayState::waitingForDrop);
}

void MiniPanelController::doubleClicked()
{
    if (env_.showMainWindow) {
        env_.showMainWindow();
    }
    hidePanel();
}

void MiniPanelController::dismissForMainWindow()
{
    hidePanel();
}

} // namespace tn
