/*
 * Drives the desktop side of the application's life. When launching finishes, it registers itself
 * as the current delegate, starts the runtime, builds the tray item and, 300 ms later, looks for
 * the main window among the top-level widgets. The tray menu and clicks on the tray icon call back
 * into the show methods. A subscription to the server's client-connection flag swaps the tray icon
 * and tooltip on the main thread. The main window is held through a guarded pointer, so
 * showMainWindow searches again when that window has gone.
 */
#include "ui/app_delegate.h"

#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "core/app_info.h"
#include "core/app_logger.h"
#include "core/localize.h"
#include "core/log_categories.h"
#include "platform/alert_presenter.h"
#include "ui/main_window.h"
#include "ui/mini_float_panel.h"
#include "ui/tray_icon_art.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tn {

namespace {
// Set by applicationDidFinishLaunching and cleared only by the destructor of the delegate stored
// here.
AppDelegate* currentDelegate = nullptr;
} // namespace

void showServerAddressAlert(AlertPresenter& alerts, ServerController& server)
{
    const QString address = server.ipAddress.get() + QLatin1Char(':') + QString::number(server.port.get());
    const int response = alerts.run(L("服务地址"), address, {L("确定")});
    // Only the first button reports the desktop's attributes; any other response just closes the
    // alert.
    if (response == AlertPresenter::FirstButton) {
        server.reportDesktopAttributes();
    }
}

AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
{
}

AppDelegate::~AppDelegate()
{
    // Clears the pointer only when this delegate is the registered one, so destroying another
    // delegate leaves the current one in place.
    if (currentDelegate == this) {
        currentDelegate = nullptr;
    }
}

AppDelegate* AppDelegate::current()
{
    return currentDelegate;
}

void AppDelegate::applicationDidFinishLaunching()
{
    currentDelegate = this;
    logInfo(LogCategory::App, QStringLiteral("applicationDidFinishLaunching，开始安装运行时与菜单栏"));
    deps_.runtime.startIfNeeded();
    setupStatusItem();
    // With this as the timer's context, the delayed call is dropped if the delegate is destroyed
    // first; the guarded pointer checks it once more inside.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(300, this, [self] {
        if (self) {
            self->bindMainWindow();
        }
    });
}

void AppDelegate::applicationWillTerminate()
{
    logInfo(LogCategory::App, QStringLiteral("applicationWillTerminate，准备停止运行时"));
    deps_.runtime.stop();
}

void AppDelegate::bindMainWindow()
{
    // Binding happens at most once while the bound window lives; once it is destroyed the guarded
    // pointer reads null and a later call searches again.
    if (mainWindow_) {
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    QWidget* found = nullptr;
    for (QWidget* w : windows) {
        // First choice is a window titled with the localized main window title; failing that, the
        // first QMainWindow among the top-level widgets is used.
        if (w->isWindow() && w->windowTitle() == L(MainWindow::Title)) {
            found = w;
            break;
        }
    }
    if (!found) {
        for (QWidget* w : windows) {
            if (qobject_cast<QMainWindow*>(w)) {
                found = w;
                break;
            }
        }
    }
    // No window yet: mainWindow_ stays null, and showMainWindow will retry the search.
    if (!found) {
        return;
    }
    mainWindow_ = found;
    logInfo(LogCategory::App, QStringLiteral("已绑定主窗口代理：title=%1，windowCount=%2").arg(found->windowTitle()).arg(windows.size()));
}

void AppDelegate::showMainWindow()
{
    // The floating panel steps aside before the window is brought forward.
    MiniFloatPanel::shared().stepAside();
    bool rebound = false;
    if (!mainWindow_) {
        bindMainWindow();
        rebound = true;
    }
    // Still no window after a fresh search, so there is nothing to show.
    if (!mainWindow_) {
        return;
    }
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    logInfo(LogCategory::App, (rebound ? QStringLiteral("显示主窗口（重新查找后）：title=") : QStringLiteral("显示主窗口：title="))
                           + mainWindow_->windowTitle());
}

void AppDelegate::showAbout()
{
    const QVariantMap info = bundleInfo();
    const QString name = appDisplayName(info);
    const QString text = QStringLiteral("<h3>%1</h3><p>%2 %3 (%4)</p><p><b>%5</b><br>• %6</p>")
                             .arg(name.toHtmlEscaped(), L("版本"), appShortVersion(info).toHtmlEscaped(),
                                  appBuildVersion(info).toHtmlEscaped(), L("版本更新内容"),
                                  L("优化浏览器选中文字发送到手机的功能,不会污染系统剪贴板,也不会和系统抢焦点"));
    // With no bound window, mainWindow_ reads null and the about box has no parent.
    QMessageBox::about(mainWindow_, L("关于 ") + name, text);
}

void AppDelegate::showServerAddress()
{
    showServerAddressAlert(*deps_.alerts, deps_.server);
}

void AppDelegate::exportLog()
{
    deps_.server.exportLog();
}

void AppDelegate::setupStatusItem()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // A desktop without a tray: the application runs on, reachable through its window.
        logWarn(LogCategory::App, QStringLiteral("无法创建菜单栏按钮"));
        return;
    }
    // The icon is a child of the delegate. The menu has no parent and is owned by trayMenu_, so
    // both are freed with the delegate.
    trayIcon_ = new QSystemTrayIcon(this);
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction(L("打开主窗口"), this, &AppDelegate::showMainWindow);
    trayMenu_->addSeparator();
    trayMenu_->addAction(L("查看 IP 和 Port"), this, &AppDelegate::showServerAddress);
    trayMenu_->addSeparator();
    trayMenu_->addAction(L("关于"), this, &AppDelegate::showAbout);
    trayMenu_->addSeparator();
    trayMenu_->addAction(L("退出"), qApp, &QCoreApplication::quit);
    trayIcon_->setContextMenu(trayMenu_.get());
    // Only a single click or a double click on the icon opens the main window; other activation
    // reasons are left to Qt.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            showMainWindow();
        }
    });
    QPointer<AppDelegate> self(this);
    // The subscription is kept in observers_ for the delegate's lifetime; main-thread delivery
    // lets the handler touch the tray icon.
    observers_.push_back(deps_.server.isClientConnected.subscribe(
        [self](const bool& connected) {
            if (self) {
                self->updateStatusItemIcon(connected);
            }
            logInfo(LogCategory::App, QStringLiteral("客户端连接状态变化：%1，菜单栏图标已更新")
                                   .arg(connected ? QStringLiteral("已连接") : QStringLiteral("未连接")));
        },
        Delivery::MainThread));
    trayIcon_->show();
    logInfo(LogCategory::App, QStringLiteral("菜单栏图标已创建"));
}

void AppDelegate::updateStatusItemIcon(bool connected)
{
    // No tray was created, so connection changes are ignored here.
    if (!trayIcon_) {
        return;
    }
    trayIcon_->setIcon(trayIconArt(connected));
    trayIcon_->setToolTip(connected ? L("手机已连接") : L("等待手机连接"));
}

} // namespace tn
