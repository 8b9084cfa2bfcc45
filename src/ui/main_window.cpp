#include "ui/main_window.h"

#include "core/localize.h"
#include "account/account.h"
#include "lan/lan_link.h"
#include "ui/main_window_alerts.h"
#include "ui/mini_float_panel.h"
#include "ui/server_panel_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace tn {

MainWindow::MainWindow(std::shared_ptr<AlertPresenter> alerts, QWidget* parent)
    : QMainWindow(parent)
    , panel_(new ServerPanelView(this))
{
    setWindowTitle(L(Title));
    setObjectName(QStringLiteral("main"));
    setCentralWidget(panel_);
    alerts_ = std::make_unique<MainWindowAlerts>(
        ServerController::shared(), std::move(alerts),
        MainWindowAlerts::Actions{[] { Account::shared().session().logout(); }, [] { QCoreApplication::quit(); }});
    setFixedSize(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Hidden, never closed: it keeps its state and comes back as it was.
    hide();
    MiniFloatPanel::shared();
    event->ignore();
}

} // namespace tn
