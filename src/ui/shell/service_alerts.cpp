/*
 * Subscribes to the server state, three optional texts and the forced-logout flag, and turns each
 * qualifying change into an AlertQueue::Alert passed to the show action. The last server state and
 * flag are kept here, so that only real changes react and the values present at construction never
 * alert.
 */
#include "ui/shell/service_alerts.h"

#include "core/localize.h"

namespace tn {

ServiceAlerts::ServiceAlerts(Sources sources, Actions actions, QObject* parent)
    : QObject(parent)
    , sources_(sources)
    , actions_(std::move(actions))
    , lastState_(sources.serverState.get())
    , lastForceLoggedOut_(sources.isForceLoggedOut.get())
{
    using Kind = LanLink::ServerState::Kind;
    subscriptions_.push_back(sources_.serverState.subscribeChanges(
        [this](const LanLink::ServerState& state) {
            // Compares with the state kept here, so a delivery of an equal state shows nothing;
            // only Stopped, with quitAfter set, and Failed raise alerts.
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
    watchText(sources_.runtimeAlertMessage, "发现服务告警");
    watchText(sources_.exportAlertMessage, "日志导出");
    watchText(sources_.isNetErrorMessage, "通知");
    subscriptions_.push_back(sources_.isForceLoggedOut.subscribeChanges(
        [this](const bool& forced) {
            // Only a false-to-true change acts; setting the flag back to false at the end makes
            // the next forced logout a change again.
            const bool became = forced && !lastForceLoggedOut_;
            lastForceLoggedOut_ = forced;
            if (!became) {
                return;
            }
            show("通知", L(sources_.forceLogoutMessageKey.get().toUtf8().constData()), false);
            if (actions_.logout) {
                actions_.logout();
            }
            if (actions_.showConnectTab) {
                actions_.showConnectTab();
            }
            sources_.isForceLoggedOut.set(false);
        },
        Delivery::MainThread));
}

void ServiceAlerts::watchText(Observable<std::optional<QString>>& text, const char* title)
{
    subscriptions_.push_back(text.subscribeChanges(
        [this, &text, title](const std::optional<QString>& value) {
            if (!value || value->isEmpty()) {
                return;
            }
            // The text is copied before it is cleared; the empty value that the clearing delivers
            // is then ignored by the check above.
            const QString message = *value;
            text.set(std::nullopt);
            show(title, message, false);
        },
        Delivery::MainThread));
}

void ServiceAlerts::show(const char* title, const QString& message, bool quitAfter)
{
    if (actions_.show) {
        // Only the title goes through L here; the message is shown as passed, and with no show
        // action the alert is dropped.
        actions_.show({L(title), message, quitAfter});
    }
}

} // namespace tn
