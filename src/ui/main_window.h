#pragma once

#include <QMainWindow>

#include <memory>

namespace tn {

class AlertPresenter;
class GatewayWebSocketClient;
class MainWindowAlerts;
class NetworkMonitor;
class ServerController;
class ServerPanelView;

// The main window "主窗口": 800 × 600, fixed. Closing it only hides it; the application keeps running.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* Title = "主窗口";

    // What the window shows and whom it tells.
    struct Dependencies {
        ServerController& server;
        GatewayWebSocketClient& gateway;
        NetworkMonitor& network;
        std::shared_ptr<AlertPresenter> alerts;
    };

    explicit MainWindow(Dependencies dependencies, QWidget* parent = nullptr);
    ~MainWindow() override;

    ServerPanelView* panel() const { return panel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ServerPanelView* panel_;
    std::unique_ptr<MainWindowAlerts> alerts_;
};

} // namespace tn
