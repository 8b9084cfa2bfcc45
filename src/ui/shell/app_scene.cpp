/*
 * Builds the whole desktop scene at construction from the shared runtime, server and update
 * services: an AppDelegate, the update cards and their check loop, the main window with its home
 * and settings pages, a document manager and the menu bar. Order matters: the delegate exists
 * before the cards and window whose quit and bring-forward callbacks capture its pointer, and the
 * cards exist before the window that takes their overlays. Subscriptions are kept in bindings_,
 * and the drop panel's factory is registered last so the panel is made only on demand.
 * shutDownServices stops the server, then the registered shutdown actions.
 */
#include "ui/shell/app_scene.h"

#include "account/gateway_web_socket_client.h"
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "app/server_environment.h"
#include "capture/screenshots/lasso_screenshot_service.h"
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/trajectory_data_collector.h"
#include "capture/supported_files.h"
#include "core/app_info.h"
#include "core/localize.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "core/shutdown_list.h"
#include "lan/web_socket_server_service.h"
#include "net/network_monitor.h"
#include "platform/file_revealer.h"
#include "platform/global_drag_monitor.h"
#include "platform/linux/boot_clock_scheduler.h"
#include "platform/permission_port.h"
#include "ui/documents/document_manager_window.h"
#include "ui/drop/mini_float_panel.h"
#include "ui/home/home_tab.h"
#include "ui/kit/assets.h"
#include "ui/settings/settings_tab_view.h"
#include "ui/shell/app_delegate.h"
#include "ui/shell/main_window.h"
#include "ui/update/update_cards.h"
#include "updater/update_check_loop.h"
#include "updater/update_download_center.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tn {

namespace {

// The update cards as the window's overlay slots; one of them shows at a time.
std::vector<OverlaySlot> updateOverlays(UpdateCards& cards)
{
    // Four slots in this order, each pairing a factory for its card with that card's shown flag;
    // the lambdas capture cards by reference, so the UpdateCards must outlive every window using
    // these slots.
    std::vector<OverlaySlot> overlays;
    using Kind = UpdateCardOverlay::Kind;
    for (Kind kind : {Kind::ForceUpdate, Kind::OptionalUpdate, Kind::QuitConfirm, Kind::DownloadFailed}) {
        overlays.push_back({[&cards, kind](QWidget* parent) -> QWidget* { return cards.makeOverlay(kind, parent); },
                         &cards.shown(kind)});
    }
    return overlays;
}

} // namespace

AppScene::AppScene(Platform platform, QObject* parent)
    : QObject(parent)
    , platform_(std::move(platform))
    // Taking the shared runtime creates the server controller and starts the network monitor.
    , runtime_(AppRuntimeController::shared())
    , server_(ServerController::shared())
    , updates_(UpdateDownloadCenter::shared())
{
    // Called only for its side effect: the shared environment store is created here, before the
    // tray menu watches its selected server.
    ServerEnvironmentStore::shared();
    server_.setSavePanel(platform_.savePanel);

    // The observable starts from the stored setting, and each later change is written back;
    // bindings_ holds that subscription.
    workStateSuppressionEnabled.set(Settings::WorkStateSuppressionEnabled.get());
    bindings_.push_back(workStateSuppressionEnabled.subscribeChanges(
        [](const bool& on) { Settings::WorkStateSuppressionEnabled.set(on); }));

    // One set of busy flags feeds both the delegate's quit gate and the main window's update
    // state.
    const UpdateBusyFlags update{updates_.isDownloading, updates_.isInstalling, updates_.showQuitConfirm};
    auto& collector = TrajectoryDataCollector::shared();
    // An empty terminate makes the delegate fall back to QCoreApplication::exit(0). The runtime,
    // server and updater callbacks capture this, and the tray's training counts read the collector
    // at call time as a positive-negative pair.
    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Dependencies{
        .startRuntime = [this] { runtime_.startIfNeeded(); },
        .stopRuntime = [this] { runtime_.stop(); },
        .tray = {.item = platform_.statusItem.get(),
                 .image = [](const QString& name) { return Assets::icon(name); },
                 .isClientConnected = server_.isClientConnected,
                 .isAutoCopyEnabled = runtime_.isAutoCopyEnabled,
                 .isScreenshotEnabled = runtime_.isScreenshotEnabled,
                 .menuStateSources = {watch(ServerEnvironmentStore::shared().selectedServer), watch(runtime_.screenshotMode)},
                 .iconSources = {watch(LassoScreenshotService::shared().recordingStatus)},
                 .trainingCounts = [&collector] { return std::pair{collector.positiveCount, collector.negativeCount}; }},
        .ipAddress = server_.ipAddress,
        .port = server_.port,
        .reportDesktopAttributes = [this] { server_.reportDesktopAttributes(); },
        .runTestScreenshot = [] { MouseShakeScreenshotService::shared().runTestScreenshot(); },
        .trainingDataDirectory = [] { return TrajectoryDataCollector::trainingDataDirectory(); },
        .todayDir = [&collector] { return collector.todayDir; },
        .revealer = FileRevealer::createDefault(),
        .update = update,
        .stopUpdaterForQuit = [this] { return updates_.stopForQuit(); },
        .ensureDropPanel = [] { MiniFloatPanel::shared(); },
        .dismissDropPanel = [] { MiniFloatPanel::shared().stepAside(); },
        .bundleInfo = bundleInfo(),
        .terminate = {},
        .bindDelay = Ms(300),
    });

    // The update cards quit through the gate; the hourly check counts time on the boot clock.
    updateCards_ = std::make_unique<UpdateCards>(UpdateCards::Dependencies{updates_, [delegate = delegate_.get()] {
                                                                               // Quitting from a card goes through the delegate's
                                                                               // gate, so a card cannot end the application while
                                                                               // the updater downloads or installs.
                                                                               delegate->requestTerminate();
                                                                           }});
    // The loop counts time on the boot clock scheduler; the main window restarts it with the
    // current login state.
    updateLoop_ = std::make_unique<UpdateCheckLoop>(updates_, BootClockScheduler::shared());

    // These references and the server pointer refer to shared objects, and the home page factory
    // also captures this for dropGate, so the page factories stay valid only while those and the
    // scene live.
    auto& gateway = *GatewayWebSocketClient::shared();
    auto& reachable = NetworkMonitor::shared().isReachable;
    ServerController* server = &server_;
    AppDelegate* delegate = delegate_.get();
    mainWindow_ = std::make_unique<MainWindow>(ServerPanelV2View::Dependencies{
        .account = server_,
        .serverState = server_.state,
        .exportAlertMessage = server_.exportAlertMessage,
        .isReachable = reachable,
        .fetchQRCode = [server] { server->account().signIn().fetchQRCode(); },
        .cancelQRCode = [server] { server->account().signIn().cancelQRCode(); },
        .logout = [server] { server->account().session().logout(); },
        .permissions = *platform_.permissions,
        .update = update,
        .makeHomePage = [this, server, &gateway, &reachable](PageContext& context, QWidget* parent) -> QWidget* {
            // The home page reads the accessibility flag through this pointer on each call, so it
            // always sees the current value.
            Observable<bool>* trusted = &context.isAccessibilityAuthorized;
            return new HomeTab({server->isClientConnected, gateway.connectedFlag(), gateway.phoneOnlineFlag(), reachable,
                                dropGate(), [trusted] { return trusted->get(); }, context.requestAccessibilityPermission},
                               parent);
        },
        .makeSettingsPage = [server, updates = &updates_](PageContext& context, QWidget* parent) -> QWidget* {
            SettingsTabV2View::Dependencies deps{*updates, context.logout, context.requestAccessibilityPermission};
            deps.popupHost = context.overlayHost;
            auto* page = new SettingsTabV2View(deps, parent);
            page->followInputs(server->savedUserNickname, server->savedUserAvatarURL, context.isAccessibilityAuthorized);
            return page;
        },
        .overlays = updateOverlays(*updateCards_),
        .restartUpdateCheck = [this] { updateLoop_->restart(server_.isLoggedIn.get()); },
        .terminate = [delegate] { delegate->requestTerminate(); },
        .bringForward = [delegate] { delegate->showMainWindow(); },
    });
    // The document manager must exist before buildCommands, which connects its present slot to the
    // tools menu.
    documentManager_ = std::make_unique<DocumentManagerWindow>();
    buildCommands();
    mainWindow_->fitAndCentre();

    // The floating drop panel is made the first time the main window is closed or brought forward.
    MiniFloatPanel::setSharedFactory([this] {
        // The factory runs only when the panel is first needed and captures this, so it must not
        // run after the scene is destroyed.
        return MiniFloatPanel::Dependencies{dropGate(), [this] { delegate_->showMainWindow(); },
                                            createGlobalDragMonitor()};
    });
}

DropGate AppScene::dropGate()
{
    // Each check is a lambda evaluated at drop time, so the gate follows the live login, phone
    // reachability and transfer state; a URL passes on its path alone, not its full string.
    ServerController* server = &server_;
    return DropGate{
        [server] { return server->isLoggedIn.get(); },
        [server] { return server->isPhoneReachable(); },
        [server] { return server->webSocketService().isFileTransferActive(); },
        [](const QUrl& url) { return SupportedFiles::isSupported(url.path()); },
    };
}

void AppScene::shutDownServices()
{
    server_.shutDown();
    // Every other thread of the shared services: the screenshot folder's scan, the clipboard's readers, the
    // router's hashing, the document extractor, the stores and queues.
    ShutdownList::runAll();
}

// Defaulted out of line so the types held by unique_ptr members need to be complete only here.
AppScene::~AppScene() = default;

QAction* AppScene::addToggle(QMenu* menu, const char* title, Observable<bool>& value)
{
    QAction* action = menu->addAction(L(title));
    action->setCheckable(true);
    // The guard turns the subscription into a no-op once the action is deleted with its menu,
    // since the subscription in bindings_ can outlive it.
    QPointer<QAction> guarded(action);
    bindings_.push_back(value.subscribe([guarded](const bool& on) {
        // Both directions compare before setting, so setChecked firing toggled, or set firing the
        // subscription, stops after one round instead of looping.
        if (guarded && guarded->isChecked() != on) {
            guarded->setChecked(on);
        }
    }));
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
    const QString name = appDisplayName(bundleInfo());

    QMenu* appMenu = bar->addMenu(name);
    aboutAction_ = appMenu->addAction(L("关于 ") + name);
    connect(aboutAction_, &QAction::triggered, delegate_.get(), &AppDelegate::showAbout);
    appMenu->addSeparator();
    quitAction_ = appMenu->addAction(L("退出 ") + name);
    // Ctrl+Q goes through requestTerminate, so this shortcut is refused like any other quit while
    // the updater is busy.
    quitAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quitAction_, &QAction::triggered, delegate_.get(), [this] { delegate_->requestTerminate(); });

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
