#include "app/app_runtime_controller.h"

#include "app/network_monitor.h"
#include "core/app_logger.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/server_controller.h"

namespace tn {

namespace {
const QString kCategory = QStringLiteral("AppRuntime");
}

AppRuntimeController& AppRuntimeController::shared()
{
    static AppRuntimeController controller;
    return controller;
}

AppRuntimeController::AppRuntimeController()
{
    const QString key = QString::fromLatin1(SettingsKeys::IsScreenshotEnabled);
    if (SettingsStore::shared().contains(key)) {
        isScreenshotEnabled.set(SettingsStore::shared().boolValue(key));
    }
    ServerController::shared();
    terminationObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::ApplicationWillTerminate), nullptr,
        NotificationCenter::Delivery::Posting, [this](const Notification&) { stop(); });
    NetworkMonitor::shared().startMonitoring();
}

void AppRuntimeController::startIfNeeded()
{
    if (isStarted_) {
        logInfo(kCategory, QStringLiteral("startIfNeeded 被忽略：运行时已启动"));
        return;
    }
    logInfo(kCategory, QStringLiteral("startIfNeeded 开始执行"));
    ServerController::shared().startServices();
    applyScreenshotSettings();
    isStarted_ = true;
    screenshotSwitchTask_ = isScreenshotEnabled.subscribeChanges([this](const bool&) { applyScreenshotSettings(); },
                                                                 Delivery::MainThread);
}

void AppRuntimeController::stop()
{
    if (!isStarted_) {
        logInfo(kCategory, QStringLiteral("stop 被忽略：运行时未启动"));
        return;
    }
    logInfo(kCategory, QStringLiteral("开始停止运行时"));
    isStarted_ = false;
    logInfo(kCategory, QStringLiteral("运行时已停止"));
}

void AppRuntimeController::applyScreenshotSettings()
{
    SettingsStore::shared().set(QString::fromLatin1(SettingsKeys::IsScreenshotEnabled), isScreenshotEnabled.get());
    if (!isScreenshotEnabled.get()) {
        logInfo(kCategory, QStringLiteral("自动截图已关闭"));
    }
}

} // namespace tn
