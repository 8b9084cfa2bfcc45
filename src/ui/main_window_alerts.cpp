/*
 * Turns changes in the server controller's observables into alerts shown through the shared
 * presenter, all delivered on the main thread. The constructor records the current state and
 * force-logout flag first, so only later transitions alert. Text observables are consumed: read,
 * cleared, then shown. show runs the alert and, for the fatal stopped state only, calls terminate
 * afterwards.
 */
#include "ui/main_window_alerts.h"

#include "core/localize.h"
#include "platform/alert_presenter.h"

namespace tn {

MainWindowAlerts::MainWindowAlerts(ServerController& server, std::shared_ptr<AlertPresenter> alerts, Actions actions,
                                   QObject* parent)
    : QObject(parent)
    , server_(server)
    , alerts_(std::move(alerts))
    , actions_(std::move(actions))
    , lastState_(server.state.get())
    , lastForceLoggedOut_(server.isForceLoggedOut.get())
{
    using Kind = ServerController::ServerState::Kind;
    subscriptions_.push_back(server_.state.subscribeChanges(
        [this](const ServerController::ServerState& state) {
            // lastState_ is updated on every call, so a repeat of an equal state never alerts
            // twice. Only Stopped and Failed states produce alerts.
            const bool changed = !(state == lastState_);
            lastState_ = state;
            if (!changed) {
                return;
            }
            if (state.kind == Kind::Stopped) {
                show("服务异常", L("WebSocket 服务已意外停止，应用将自动关闭。"), true);
            } else if (state.kind == Kind::Failed) {
                show("服务异常", state.failure, false);
            }
        },
        Delivery::MainThread));
    watchText(server_.runtimeAlertMessage, "发现服务告警");
    watchText(server_.exportAlertMessage, "日志导出");
    watchText(server_.isNetErrorMessage, "通知");
    subscriptions_.push_back(server_.isForceLoggedOut.subscribeChanges(
        [this](const bool& forced) {
            // Only a false-to-true transition logs out. Resetting the flag afterwards lets the
            // next forced logout register as a new transition.
            const bool became = forced && !lastForceLoggedOut_;
            lastForceLoggedOut_ = forced;
            if (!became) {
                return;
            }
            show("通知", L(server_.forceLogoutMessageKey.get().toUtf8().constData()), false);
            if (actions_.logout) {
                actions_.logout();
            }
            server_.isForceLoggedOut.set(false);
        },
        Delivery::MainThread));
}

void MainWindowAlerts::watchText(Observable<std::optional<QString>>& text, const char* title)
{
    subscriptions_.push_back(text.subscribeChanges(
        [this, &text, title](const std::optional<QString>& value) {
            if (!value || value->isEmpty()) {
                return;
            }
            // The text is copied before the observable is cleared. Clearing makes the next
            // identical message a change again.
            const QString message = *value;
            text.set(std::nullopt);
            show(title, message, false);
        },
        Delivery::MainThread));
}

void MainWindowAlerts::show(const char* title, const QString& message, bool terminateAfter)
{
    alerts_->run(L(title), message, {L("确定")});
    // terminate runs only after run has returned.
    if (terminateAfter && actions_.terminate) {
        actions_.terminate();
    }
}

} // namespace tn
