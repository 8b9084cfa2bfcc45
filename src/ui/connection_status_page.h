#pragma once

#include "core/observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace tn {

// A plain "Connect" page: the signed-in user, how the phone is reached (local network, cloud or not
// at all) with a hint, what the application does, and this computer's address. Main thread only.
class ConnectionStatusPage : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        Observable<QString>& nickname;
        Observable<bool>& isClientConnected;
        Observable<bool>& gatewayConnected;
        Observable<bool>& phoneOnline;
        Observable<bool>& isReachable;
        Observable<QString>& ipAddress;
        Observable<int>& port;
    };

    explicit ConnectionStatusPage(Dependencies dependencies, QWidget* parent = nullptr);

    QString statusText() const;

private:
    void refresh();

    Dependencies deps_;
    QLabel* user_;
    QLabel* status_;
    QLabel* hint_;
    QLabel* address_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
