#pragma once

#include "core/observable.h"
#include "ui/drop_rules.h"

#include <QObject>

#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace tn {

class AlertPresenter;
class AppDelegate;
class AppRuntimeController;
class DocumentManagerWindow;
class MainWindow;
class SavePanel;
class ServerController;

// The application's scene: the delegate, the shared runtime and environment store, the two windows
// and the application commands (the About item and the "工具" menu). It takes the application's shared
// services and hands them to the windows and the delegate.
class AppScene : public QObject {
    Q_OBJECT
public:
    AppScene(std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<SavePanel> savePanel, QObject* parent = nullptr);
    ~AppScene() override;

    AppDelegate& delegate() { return *delegate_; }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    DocumentManagerWindow* documentManagerWindow() const { return documentManager_.get(); }
    QMenu* toolsMenu() const { return toolsMenu_; }
    QAction* aboutAction() const { return aboutAction_; }

    // Stored under "Tarnovelle.workStateSuppressionEnabled"; true when absent. Only stored.
    Observable<bool> workStateSuppressionEnabled{true};

    // What the drop targets ask of the running application before they take a drop.
    DropGate dropGate();

private:
    void buildCommands();
    QAction* addToggle(QMenu* menu, const char* title, Observable<bool>& value);

    std::shared_ptr<AlertPresenter> alerts_;
    AppRuntimeController& runtime_;
    ServerController& server_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<DocumentManagerWindow> documentManager_;
    QMenu* toolsMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
    std::vector<Subscription> bindings_;
};

} // namespace tn
