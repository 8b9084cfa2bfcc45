/*
 * Assembles the application at start-up. It takes the shared runtime and server controllers, then
 * builds the delegate, both windows and the menu commands, and registers a factory for the
 * floating drop panel. Each menu toggle is a two-way binding between a checkable action and an
 * observable. Each side changes the other only when the values differ, so a change does not loop
 * back. The subscriptions live in bindings_ and end with the scene.
 */
#include "ui/app_scene.h"

#include "account/gateway_web_socket_client.h"
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "app/server_environment.h"
#include "capture/supported_files.h"
#include "core/app_info.h"
#include "core/localize.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"
#include "platform/global_drag_monitor.h"
#include "ui/app_delegate.h"
#include "ui/documents/document_manager_window.h"
#include "ui/main_window.h"
#include "ui/mini_float_panel.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tn {

AppScene::AppScene(std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<SavePanel> savePanel, QObject* parent)
    : QObject(parent)
    , alerts_(alerts)
    // Taking the shared runtime creates the server controller and starts the network monitor.
    , runtime_(AppRuntimeController::shared())
    , server_(ServerController::shared())
    , delegate_(std::make_unique<AppDelegate>(AppDelegate::Dependencies{server_, runtime_, alerts}))
{
    // Called only so the shared environment store is created now; the returned reference is not
    // kept.
    ServerEnvironmentStore::shared();
    server_.setSavePanel(std::move(savePanel));

    // Loads the stored setting first and then subscribes to changes only, so loading it does not
    // write it back.
    workStateSuppressionEnabled.set(Settings::WorkStateSuppressionEnabled.get());
    bindings_.push_back(workStateSuppressionEnabled.subscribeChanges(
        [](const bool& on) { Settings::WorkStateSuppressionEnabled.set(on); }));

    mainWindow_ = std::make_unique<MainWindow>(
        MainWindow::Dependencies{server_, *GatewayWebSocketClient::shared(), NetworkMonitor::shared(), alerts_});
    documentManager_ = std::make_unique<DocumentManagerWindow>();
    buildCommands();

    // The floating drop panel is made the first time the main window is closed or brought forward.
    MiniFloatPanel::setSharedFactory([this] {
        return MiniFloatPanel::Dependencies{dropGate(), [this] { delegate_->showMainWindow(); },
                                            createGlobalDragMonitor()};
    });
}

DropGate AppScene::dropGate()
{
    // The checks capture the shared server rather than the scene, and each one reads the server's
    // state at the moment a drop is offered. A URL's support is judged by its path alone.
    ServerController* server = &server_;
    return DropGate{
        [server] { return server->isLoggedIn.get(); },
        [server] { return server->isPhoneReachable(); },
        [server] { return server->webSocketService().isFileTransferActive(); },
        [](const QUrl& url) { return SupportedFiles::isSupported(url.path()); },
    };
}

AppScene::~AppScene() = default;

QAction* AppScene::addToggle(QMenu* menu, const char* title, Observable<bool>& value)
{
    QAction* action = menu->addAction(L(title));
    action->setCheckable(true);
    QPointer<QAction> guarded(action);
    bindings_.push_back(value.subscribe([guarded](const bool& on) {
        // Observable to action: the check mark is set only when it differs, so setChecked does not
        // fire toggled needlessly.
        if (guarded && guarded->isChecked() != on) {
            guarded->setChecked(on);
        }
    }));
    // Action to observable: value is captured by reference, so it must outlive the action. Writing
    // only when the values differ stops the echo back into the subscription above.
    connect(action, &QAction::toggled, this, [&value](bool on) {
        if (value.get() != on) {
            value.set(on);
        }
    });
    return action;
}

void AppScene::buildCommands()
{
    QMenuBar* bar = mainWindow_->menuBar();

    // The application menu and its About item are both titled with the display name read from the
    // bundle info.
    QMenu* appMenu = bar->addMenu(appDisplayName(bundleInfo()));
    aboutAction_ = appMenu->addAction(L("关于 ") + appDisplayName(bundleInfo()));
    connect(aboutAction_, &QAction::triggered, delegate_.get(), &AppDelegate::showAbout);

    toolsMenu_ = bar->addMenu(L("工具"));
    QAction* address = toolsMenu_->addAction(L("查看 IP 和 Port"));
    connect(address, &QAction::triggered, delegate_.get(), &AppDelegate::showServerAddress);
    addToggle(toolsMenu_, "自动复制", runtime_.isAutoCopyEnabled);
    addToggle(toolsMenu_, "自动截图", runtime_.isScreenshotEnabled);
    addToggle(toolsMenu_, "工作时抑制自动截图", workStateSuppressionEnabled);
    toolsMenu_->addSeparator();
    QAction* documents = toolsMenu_->addAction(L(DocumentManagerWindow::Title));
    connect(documents, &QAction::triggered, documentManager_.get(), &DocumentManagerWindow::present);
}

} // namespace tn
