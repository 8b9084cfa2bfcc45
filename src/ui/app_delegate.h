#pragma once

#include "core/observable.h"

#include <QObject>
#include <QWidget>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tn {

class AlertPresenter;
class AppRuntimeController;
class ServerController;

// The application-level controller of the desktop interface: the launch and end of the process,
// the tray item and its menu, and bringing the main window forward.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate drives and shows.
    struct Dependencies {
        ServerController& server;
        AppRuntimeController& runtime;
        std::shared_ptr<AlertPresenter> alerts;
    };

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The running delegate, set once launching has finished.
    static AppDelegate* current();

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void bindMainWindow();
    void showMainWindow();
    void showAbout();
    void showServerAddress();
    // Asks for a destination and exports the log there.
    Q_INVOKABLE void exportLog();

    QWidget* mainWindow() const { return mainWindow_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }

private:
    void setupStatusItem();
    void updateStatusItemIcon(bool connected);

    Dependencies deps_;
    QPointer<QWidget> mainWindow_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
    std::vector<Subscription> observers_;
};

// The "服务地址" alert: shows ip:port; its first button reports the address to the service.
void showServerAddressAlert(AlertPresenter& alerts, ServerController& server);

} // namespace tn
