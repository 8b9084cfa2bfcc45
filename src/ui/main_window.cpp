#include "ui/main_window.h"

#include "app/server_controller.h"
#include "core/localize.h"
#include "ui/main_window_alerts.h"
#include "ui/mini_float_panel.h"
#include "ui/server_panel_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace tn {

MainWindow::MainWindow(Dependencies deps, QWidget* parent)
    : QMainWindow(parent)
    , panel_(new ServerPanelView({deps.server, deps.gateway, deps.network}, this))
{
    setWindowTitle(L(Title));
    setObjectName(QStringLiteral("main"));
    setCentralWidget(panel_);
    ServerController* server = &deps.server;
    alerts_ = std::make_unique<MainWindowAlerts>(
        deps.server, std::move(deps.alerts),
        MainWindowAlerts::Actions{[server] { server->account().session().logout(); }, [] { QCoreApplication::quit(); }});
    setFixedSize(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Hidden, never closed: it keeps its state and comes back as it was. From now on file drags bring
    // up the floating drop panel.
    hide();
    MiniFloatPanel::shared();
    event->ignore();
}

} // namespace tn
