/*
 * Builds the main window around one ServerPanelV2View of fixed content size, then fixes the
 * window's own size to that content plus any non-empty menu bar and centres it on the primary
 * screen's available area.
 */
#include "ui/shell/main_window.h"

#include "core/localize.h"
#include "ui/kit/assets.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

namespace tn {

MainWindow::MainWindow(ServerPanelV2View::Dependencies dependencies, QWidget* parent)
    : QMainWindow(parent)
    , panel_(new ServerPanelV2View(std::move(dependencies), this))
{
    setWindowTitle(L(Title));
    setObjectName(QStringLiteral("main"));
    setWindowIcon(Assets::icon(QString::fromLatin1(Assets::AppIcon)));
    panel_->setFixedSize(ContentSize);
    setCentralWidget(panel_);
    fitAndCentre();
}

MainWindow::~MainWindow() = default;

void MainWindow::fitAndCentre()
{
    // A menu bar with no actions adds no height; with a bar 22 px high, say, the window becomes
    // 800 × 622.
    const int bar = menuBar() && !menuBar()->actions().isEmpty() ? menuBar()->sizeHint().height() : 0;
    setFixedSize(ContentSize.width(), ContentSize.height() + bar);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

} // namespace tn
