#pragma once

#include "core/observable.h"
#include "ui/drop/drop_rules.h"

#include <QObject>

#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace tn {

class AppDelegate;
class AppRuntimeController;
class DocumentManagerWindow;
class MainWindow;
class PermissionPort;
class SavePanel;
class ServerController;
class StatusItem;
class UpdateCards;
class UpdateCheckLoop;
class UpdateDownloadCenter;

// The application's scene: the delegate, the shared runtime and environment store, the two windows
// and the application commands (the application menu with About and quit, and the "工具" menu). It
// takes the application's shared services and hands them to the windows and the delegate.
class AppScene : public QObject {
    Q_OBJECT
public:
    // The platform layers the scene hands on; tests give fakes.
    struct Platform {
        std::shared_ptr<SavePanel> savePanel;
        std::shared_ptr<StatusItem> statusItem;
        std::shared_ptr<PermissionPort> permissions;
    };

    explicit AppScene(Platform platform, QObject* parent = nullptr);
    ~AppScene() override;

    AppDelegate& delegate() { return *delegate_; }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    DocumentManagerWindow* documentManagerWindow() const { return documentManager_.get(); }
    QMenu* toolsMenu() const { return toolsMenu_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* quitAction() const { return quitAction_; }

    // Stored under "Tarnovelle.workStateSuppressionEnabled"; true when absent. Only stored.
    Observable<bool> workStateSuppressionEnabled{true};

    // The updater: the quit gate and the logout ask it, the window shows its cards and the settings
    // page, and the hourly check runs while a user is signed in.
    UpdateDownloadCenter& updates() { return updates_; }

    // What the drop targets ask of the running application before they take a drop.
    DropGate dropGate();

    // The application quits: the shared services that own threads and sockets end while the application is
    // whole, long before their objects go at the process's end. A long piece of work under way is abandoned.
    void shutDownServices();

private:
    void buildCommands();
    QAction* addToggle(QMenu* menu, const char* title, Observable<bool>& value);

    Platform platform_;
    AppRuntimeController& runtime_;
    ServerController& server_;
    UpdateDownloadCenter& updates_;
    std::unique_ptr<UpdateCards> updateCards_;
    std::unique_ptr<UpdateCheckLoop> updateLoop_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<DocumentManagerWindow> documentManager_;
    QMenu* toolsMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    std::vector<Subscription> bindings_;
};

} // namespace tn
