#pragma once

#include "core/observable.h"

#include <QWidget>

class QLabel;

namespace tn {

// The main window's content: the connection state of the desktop.
class ServerPanelView : public QWidget {
    Q_OBJECT
public:
    explicit ServerPanelView(QWidget* parent = nullptr);

private:
    void refresh();

    QLabel* status_;
    QLabel* address_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
