#include "app/app_runtime_controller.h"

#include "app/content_roads.h"
#include "app/log_categories.h"
#include "app/server_controller.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/content_aware_screenshot_service.h"
#include "capture/screenshots/lasso_screenshot_service.h"
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/trajectory_data_collector.h"
#include "capture/selection/accessibility_selection_reader.h"
#include "capture/selection/primary_selection_reader.h"
#include "capture/selection/selection_auto_copy_service.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/log_categories.h"
#include "net/network_monitor.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_accessibility_trust.h"
#include "platform/linux/x11_active_app_provider.h"
#include "platform/linux/x11_global_input_monitor.h"
#include "platform/qt/qt_pasteboard.h"

namespace tn {

namespace {

// The session's side of selection auto-copy: global input, the active window, and the selected text,
// read through the accessibility tree while the desktop publishes one, else from PRIMARY.
struct SelectionPlatform {
    std::unique_ptr<GlobalInputMonitor> input = x11GlobalInput().client();
    X11ActiveAppProvider activeApp;
    X11AccessibilityTrust trust;
    AtspiDesktop desktop;
    AccessibilitySelectionReader accessibility{desktop, activeApp, Scheduler::main()};
    PrimarySelectionReader primary{QtPasteboard::selection(), activeApp};
    ChainedSelectionReader reader{{&accessibility, &primary}};
};

std::unique_ptr<SelectionAutoCopyService> makeSelectionService(ServerController& server)
{
    static SelectionPlatform platform;
    return std::make_unique<SelectionAutoCopyService>(SelectionAutoCopyService::Environment{
        *platform.input, platform.activeApp, platform.trust, platform.reader, Scheduler::main(),
        SettingsStore::shared(), [&server] { return server.isPhoneReachable(); },
        [&server] { return server.isClientConnected.get(); }});
}

} // namespace

AppRuntimeController& AppRuntimeController::shared()
{
    static AppRuntimeController controller([] {
        Services services;
        services.server = &ServerController::shared();
        services.networkMonitor = &NetworkMonitor::shared();
        services.selection = makeSelectionService(*services.server);
        services.mouseShake = &MouseShakeScreenshotService::shared();
        services.lasso = &LassoScreenshotService::shared();
        services.contentAware = &ContentAwareScreenshotService::shared();
        services.collector = &TrajectoryDataCollector::shared();
        services.router = &ContentRoads::router();
        services.store = &PrivateTempStore::shared();
        return services;
    }());
    return controller;
}

QString AppRuntimeController::modeText(ScreenshotMode mode)
{
    switch (mode) {
    case ScreenshotMode::RuleBased:
        return QStringLiteral("规则模式");
    case ScreenshotMode::MlBased:
        return QStringLiteral("ML 模式");
    case ScreenshotMode::ContentAware:
        break;
    }
    return QStringLiteral("内容感知模式");
}

AppRuntimeController::AppRuntimeController(Services services)
    : services_(std::move(services))
{
    // A stored switch counts even when it is not a flag (it then reads as off).
    if (Settings::IsScreenshotEnabled.isStored()) {
        isScreenshotEnabled.set(Settings::IsScreenshotEnabled.stored().value_or(false));
    }
    documentSyncModeObserver_ = documentSyncMode.subscribeChanges([this](const DocumentSyncMode&) { persistDocumentSyncMode(); });

    std::weak_ptr<bool> alive = alive_;
    terminationObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::ApplicationWillTerminate), nullptr, NotificationCenter::Delivery::Posting,
        [this, alive](const Notification&) {
            MainThread::run([this, alive] {
                if (alive.lock()) {
                    stop();
                }
            });
        });
    debugStateObserver_ = services_.server->state.subscribe([](const ServerController::ServerState& s) {
        logInfo(LogCategory::State, QStringLiteral("观察到 ServerState 变化：") + s.text());
    });
    debugLoginObserver_ = services_.server->isLoggedIn.subscribe([](const bool& loggedIn) {
        logInfo(LogCategory::State, QStringLiteral("观察到登录状态变化：isLoggedIn=") + boolText(loggedIn));
    });
    services_.networkMonitor->startMonitoring();
}

AppRuntimeController::~AppRuntimeController()
{
    *alive_ = false;
}

void AppRuntimeController::startIfNeeded()
{
    if (isStarted_) {
        logInfo(LogCategory::AppRuntime, QStringLiteral("startIfNeeded 被忽略：运行时已启动"));
        return;
    }
    logInfo(LogCategory::AppRuntime, QStringLiteral("startIfNeeded 开始执行"));
    if (services_.store) {
        // What an earlier run left behind was never sent and never will be.
        if (const int left = services_.store->sweep(); left > 0) {
            logInfo(LogCategory::AppRuntime, QStringLiteral("已清理上次运行遗留的临时文件：%1 个").arg(left));
        }
    }
    services_.server->startServices();
    services_.selection->setEnabled(isAutoCopyEnabled.get());
    services_.selection->startSelectionMonitoring();
    applyScreenshotSettings();
    services_.router->startListening();
    isStarted_ = true;
    logInfo(LogCategory::AppRuntime, QStringLiteral("运行时已启动：autoCopy=%1, screenshotEnabled=%2, screenshotMode=%3")
                           .arg(boolText(isAutoCopyEnabled.get()), boolText(isScreenshotEnabled.get()),
                                modeText(screenshotMode.get())));

    // The four main-thread tasks; each first runs after this call has returned.
    autoCopyTask_ = isAutoCopyEnabled.subscribe([this](const bool& on) { services_.selection->setEnabled(on); },
                                               Delivery::MainThread);
    screenshotSwitchTask_ = isScreenshotEnabled.subscribeChanges([this](const bool&) { applyScreenshotSettings(); },
                                                                 Delivery::MainThread);
    screenshotModeTask_ = screenshotMode.subscribeChanges([this](const ScreenshotMode&) { applyScreenshotSettings(); },
                                                          Delivery::MainThread);
    std::weak_ptr<bool> alive = alive_;
    MainThread::post([this, alive] {
        if (alive.lock()) {
            services_.server->start();
        }
    });
}

void AppRuntimeController::stop()
{
    if (!isStarted_) {
        logInfo(LogCategory::AppRuntime, QStringLiteral("stop 被忽略：运行时未启动"));
        return;
    }
    logInfo(LogCategory::AppRuntime, QStringLiteral("开始停止运行时"));
    services_.selection->stopSelectionMonitoring();
    services_.mouseShake->stopShakeMonitoring();
    services_.lasso->stopMonitoring();
    services_.collector->stopCollecting();
    isStarted_ = false;
    logInfo(LogCategory::AppRuntime, QStringLiteral("运行时已停止"));
}

void AppRuntimeController::applyScreenshotSettings()
{
    services_.mouseShake->stopShakeMonitoring();
    services_.lasso->stopMonitoring();
    services_.contentAware->stopMonitoring();
    services_.collector->stopCollecting();
    Settings::IsScreenshotEnabled.set(isScreenshotEnabled.get());
    persistScreenshotMode(screenshotMode.get());
    if (!isScreenshotEnabled.get()) {
        logInfo(LogCategory::AppRuntime, QStringLiteral("自动截图已关闭"));
        return;
    }
    switch (screenshotMode.get()) {
    case ScreenshotMode::RuleBased:
        services_.mouseShake->isEnabled = true;
        services_.mouseShake->startShakeMonitoring();
        logInfo(LogCategory::AppRuntime, QStringLiteral("已切换到规则模式截图"));
        break;
    case ScreenshotMode::MlBased:
        services_.lasso->isEnabled = true;
        services_.lasso->startMonitoring();
        services_.collector->startCollecting();
        logInfo(LogCategory::AppRuntime, QStringLiteral("已切换到 ML 模式截图"));
        break;
    case ScreenshotMode::ContentAware:
        services_.contentAware->isEnabled = true;
        services_.contentAware->startMonitoring();
        logInfo(LogCategory::AppRuntime, QStringLiteral("已切换到内容感知模式截图"));
        break;
    }
}

void AppRuntimeController::persistDocumentSyncMode()
{
    Settings::DocumentSyncMode.set(rawValue(documentSyncMode.get()));
}

} // namespace tn
