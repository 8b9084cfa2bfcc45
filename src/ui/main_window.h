#pragma once

#include <QMainWindow>

namespace tn {

// The main window "主窗口": 800 × 600, fixed. Closing it only hides it; the application keeps running.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* Title = "主窗口";

    explicit MainWindow(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace tn
