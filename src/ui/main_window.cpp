#include "ui/main_window.h"

#include "core/localize.h"
#include "ui/mini_float_panel.h"
#include "ui/server_panel_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tn {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(L(Title));
    setObjectName(QStringLiteral("main"));
    setCentralWidget(new ServerPanelView(this));
    setFixedSize(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Hidden, never closed: it keeps its state and comes back as it was.
    hide();
    MiniFloatPanel::shared();
    event->ignore();
}

} // namespace tn
