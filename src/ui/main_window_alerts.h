#pragma once

#include "app/server_controller.h"
#include "core/observable.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tn {

class AlertPresenter;

// The main window's one alert: messages of the background services reach the user through it.
// Each handler reacts to a change only (not to the value present at start); a text is cleared right
// after it is copied, so the same text reported twice shows twice.
class MainWindowAlerts : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> logout;    // forced logout
        std::function<void()> terminate; // after the fatal "stopped" alert
    };

    MainWindowAlerts(ServerController& server, std::shared_ptr<AlertPresenter> alerts, Actions actions,
                     QObject* parent = nullptr);

private:
    void show(const char* title, const QString& message, bool terminateAfter);
    void watchText(Observable<std::optional<QString>>& text, const char* title);

    ServerController& server_;
    std::shared_ptr<AlertPresenter> alerts_;
    Actions actions_;
    ServerController::ServerState lastState_;
    bool lastForceLoggedOut_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
