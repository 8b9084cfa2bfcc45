#pragma once

#include "ui/shell/server_panel_v2_view.h"

#include <QMainWindow>

namespace tn {

// The main window "主窗口": its content is 800 × 600 and fixed, centred on the screen, under the
// application's menu bar. Closing it is the application delegate's business (it only hides it).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* Title = "主窗口";
    static constexpr QSize ContentSize{800, 600};

    explicit MainWindow(ServerPanelV2View::Dependencies dependencies, QWidget* parent = nullptr);
    ~MainWindow() override;

    ServerPanelV2View* panel() const { return panel_; }

    // Fixes the window to its content and the menu bar, centred on the primary screen.
    void fitAndCentre();

private:
    ServerPanelV2View* panel_;
};

} // namespace tn
