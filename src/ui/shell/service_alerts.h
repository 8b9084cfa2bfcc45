#pragma once

#include "core/observable.h"
#include "lan/lan_link.h"
#include "ui/shell/alert_queue.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace tn {

// Turns the services' messages into alerts of the main window, by this table (each row reacts to a
// change of its value, never to the value present at start):
//
//   server state becomes stopped     "服务异常"     "WebSocket 服务已意外停止，应用将自动关闭。"  quits after 确定
//   server state becomes failed(x)   "服务异常"     x
//   runtimeAlertMessage non-empty    "发现服务告警" the text, then the text is cleared
//   exportAlertMessage non-empty     "日志导出"     the text, then the text is cleared
//   isNetErrorMessage non-empty      "通知"         the text, then the text is cleared
//   isForceLoggedOut becomes true    "通知"         the message of forceLogoutMessageKey; logout and the
//                                                   Connect tab at once, then the flag is cleared
//
// Clearing a text right after copying it makes the same text reported again a change, so it shows
// again. The forced logout does not wait for the user: the alert only tells. Handlers run on the main
// thread after the assignment that caused them (never inside a service's own call).
class ServiceAlerts : public QObject {
    Q_OBJECT
public:
    struct Sources {
        Observable<LanLink::ServerState>& serverState;
        Observable<std::optional<QString>>& runtimeAlertMessage;
        Observable<std::optional<QString>>& exportAlertMessage;
        Observable<std::optional<QString>>& isNetErrorMessage;
        Observable<bool>& isForceLoggedOut;
        Observable<QString>& forceLogoutMessageKey;
    };
    struct Actions {
        std::function<void(const AlertQueue::Alert&)> show;
        std::function<void()> logout;
        std::function<void()> showConnectTab;
    };

    ServiceAlerts(Sources sources, Actions actions, QObject* parent = nullptr);

private:
    void watchText(Observable<std::optional<QString>>& text, const char* title);
    void show(const char* title, const QString& message, bool quitAfter);

    Sources sources_;
    Actions actions_;
    LanLink::ServerState lastState_;
    bool lastForceLoggedOut_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
