/*
 * Runs the desktop application's lifetime: launching starts the runtime, builds the tray menu and
 * binds the main window after a delay, and every quit path funnels into requestTerminate. An event
 * filter on the application turns Quit events into calls to that gate and turns the bound main
 * window's Close into hide or minimize. Once terminating_ is set, the filter lets both events
 * pass. The About panel and the address alert are made on first use, delete themselves on close
 * and are held by guarded pointers, so the next call builds a fresh one.
 */
#include "ui/shell/app_delegate.h"

#include "core/app_info.h"
#include "core/app_logger.h"
#include "core/localize.h"
#include "core/log_categories.h"
#include "core/main_thread.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/file_revealer.h"
#include "ui/shell/about_dialog.h"
#include "ui/kit/key_repeat_guard.h"
#include "ui/shell/alert_dialog.h"
#include "updater/log_categories.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMainWindow>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>

namespace tn {

namespace {

// Set by applicationDidFinishLaunching and cleared by the destructor only when it still points at
// that delegate, so a newer delegate's value survives an older one's destruction.
AppDelegate* currentDelegate = nullptr;

void call(const std::function<void()>& fn)
{
    if (fn) {
        fn();
    }
}

// A window of the application that can be the main window: not a popup, a tool tip or a dialog.
bool isCandidateWindow(const QWidget* w)
{
    // The QDialog test keeps the About panel or an alert, though top-level, from ever being taken
    // as the main window.
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop && type != Qt::SplashScreen
        && !qobject_cast<const QDialog*>(w);
}

bool hasContent(const QWidget* w)
{
    // A QMainWindow counts only once it has a central widget; any other window needs a layout or
    // at least one direct child widget.
    if (const auto* main = qobject_cast<const QMainWindow*>(w)) {
        return main->centralWidget() != nullptr;
    }
    return w->layout() != nullptr || !w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

QWidgetList candidateWindows()
{
    QWidgetList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isCandidateWindow(w)) {
            out << w;
        }
    }
    return out;
}

} // namespace

AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
{
    if (!deps_.terminate) {
        deps_.terminate = [] { QCoreApplication::exit(0); };
    }
    // Requests to quit sent to the application (by the session manager or by anyone calling quit())
    // reach the gate too.
    qApp->installEventFilter(this);
    // In every window of the application, a held key presses one button.
    new KeyRepeatGuard(this);
#ifndef QT_NO_SESSIONMANAGER
    // manager is valid only during the signal, so the cancel lambda captures it by reference and
    // commitSession calls it before returning.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        commitSession(manager.allowsInteraction(), [&manager] { manager.cancel(); });
    });
#endif
}

AppDelegate::~AppDelegate()
{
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
    call(deps_.startRuntime);
    statusMenu_ = std::make_unique<StatusMenu>(deps_.tray,
                                               StatusMenu::Actions{[this] { showMainWindow(); }, [this] { showServerAddress(); },
                                                                   [this] { testScreenshot(); }, [this] { revealTrainingData(); },
                                                                   [this] { showAbout(); }, [this] { requestTerminate(); }});
    statusMenu_->setupStatusItem();
    statusMenu_->setupObservers();
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(deps_.bindDelay, this, [self] {
        if (self) {
            self->bindMainWindow();
        }
    });
}

void AppDelegate::applicationWillTerminate()
{
    logInfo(LogCategory::App, QStringLiteral("applicationWillTerminate，准备停止运行时"));
    call(deps_.stopRuntime);
}

QWidget* AppDelegate::findWindow(bool byTitleOnly) const
{
    const QWidgetList windows = candidateWindows();
    // A window whose title is exactly the localized main-window title wins over every other
    // candidate, even one that has content; otherwise the first candidate with content, in
    // topLevelWidgets order, is taken.
    const QString title = L(MainWindowTitle);
    for (QWidget* w : windows) {
        if (w->windowTitle() == title) {
            return w;
        }
    }
    if (byTitleOnly) {
        return nullptr;
    }
    for (QWidget* w : windows) {
        if (hasContent(w)) {
            return w;
        }
    }
    return nullptr;
}

void AppDelegate::bindMainWindow()
{
    if (mainWindow_) {
        return;
    }
    QWidget* found = findWindow(false);
    if (!found) {
        return;
    }
    mainWindow_ = found;
    logInfo(LogCategory::App, QStringLiteral("已绑定主窗口代理：title=") + found->windowTitle() + QStringLiteral("，windowCount=")
                                  + QString::number(candidateWindows().size()));
}

void AppDelegate::showMainWindow()
{
    call(deps_.dismissDropPanel);
    // A titled window found now replaces the bound one, so a main window bound earlier to an
    // untitled fallback is switched to the titled one.
    if (QWidget* titled = findWindow(true)) {
        mainWindow_ = titled;
    }
    if (mainWindow_) {
        bringForward(QStringLiteral("显示主窗口：title="));
        return;
    }
    // Nothing titled and nothing bound (never bound, or the window was destroyed, which nulls the
    // QPointer): search again with the content fallback.
    bindMainWindow();
    if (mainWindow_) {
        bringForward(QStringLiteral("显示主窗口（重新查找后）：title="));
    }
}

void AppDelegate::bringForward(const QString& logPrefix)
{
    if (mainWindow_->isMinimized()) {
        mainWindow_->showNormal();
    } else {
        mainWindow_->show();
    }
    mainWindow_->raise();
    mainWindow_->activateWindow();
    logInfo(LogCategory::App, logPrefix + mainWindow_->windowTitle());
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // While terminating_ is false every Quit sent to the application is consumed and routed
    // through the gate; once it is set the Quit passes so the event loop can end.
    if (event->type() == QEvent::Quit && watched == qApp) {
        if (terminating_) {
            return false;
        }
        requestTerminate();
        return true;
    }
    // The main window however it was found (bound, or found again by its title when brought forward).
    if (event->type() == QEvent::Close && mainWindow_ && watched == mainWindow_ && !terminating_) {
        // Hidden, never closed: it comes back as it was. Without a tray, hiding would leave no way back,
        // so the window is minimized instead (a later launch brings it forward too).
        if (statusMenu_ && statusMenu_->menu()) {
            mainWindow_->hide();
        } else {
            mainWindow_->showMinimized();
        }
        call(deps_.ensureDropPanel);
        // Both steps are needed: ignore() refuses the close, and returning true keeps the window
        // itself from handling the event.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool AppDelegate::requestTerminate()
{
    // Either flag refuses the quit; for example downloading true and installing false brings the
    // window forward, sets showQuitConfirm and returns false.
    const bool downloading = deps_.update.isDownloading.get();
    const bool installing = deps_.update.isInstalling.get();
    logInfo(LogCategory::Upgrade, QStringLiteral("applicationShouldTerminate：isDownloading=") + boolText(downloading)
                                      + QStringLiteral(", isInstalling=") + boolText(installing));
    if (!downloading && !installing) {
        // Set before terminate so any Quit or main-window Close arriving afterwards passes the
        // event filter instead of coming back into the gate.
        terminating_ = true;
        deps_.terminate();
        return true;
    }
    showMainWindow();
    deps_.update.showQuitConfirm.set(true);
    return false;
}

void AppDelegate::terminateOnSignal(int signalNumber)
{
    const bool downloading = deps_.update.isDownloading.get();
    const bool installing = deps_.update.isInstalling.get();
    logInfo(LogCategory::App, QStringLiteral("收到退出信号 %1：isDownloading=").arg(signalNumber) + boolText(downloading)
                                  + QStringLiteral(", isInstalling=") + boolText(installing));
    // An empty stopUpdaterForQuit goes straight to the gate; one that returns false ends this call
    // without asking the gate.
    if (!deps_.stopUpdaterForQuit || deps_.stopUpdaterForQuit()) {
        requestTerminate();
    }
}

void AppDelegate::commitSession(bool allowsInteraction, const std::function<void()>& cancel)
{
    if (terminating_ || !deps_.update.isBusy()) {
        return;
    }
    if (allowsInteraction && cancel) {
        // The same answer as the gate's: the session waits, the quit card explains.
        requestTerminate();
        cancel();
    }
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    const QString first = urls.isEmpty() ? QStringLiteral("(无)") : urls.first().toString();
    std::printf("%s\n", (QStringLiteral("收到文件:") + first).toUtf8().constData());
    std::fflush(stdout);
    if (urls.isEmpty()) {
        return;
    }
    // Only the first URL is considered: a non-local first URL drops the whole list, even when a
    // later entry is local.
    if (!urls.first().isLocalFile()) {
        logWarn(LogCategory::App, QStringLiteral("只接受本机文件，已忽略：") + urls.first().scheme());
        return;
    }
    QVariantMap info;
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), urls.first());
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

void AppDelegate::showAbout()
{
    // One About panel at a time: WA_DeleteOnClose deletes it when closed, the QPointer then
    // becomes null and the next call builds a new one.
    if (!about_) {
        const QVariantMap& info = deps_.bundleInfo;
        about_ = new AboutDialog(appDisplayName(info), appShortVersion(info), appBuildVersion(info));
        about_->setAttribute(Qt::WA_DeleteOnClose);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void AppDelegate::showServerAddress()
{
    const QString address = deps_.ipAddress.get() + QLatin1Char(':') + QString::number(deps_.port.get());
    if (!addressAlert_) {
        addressAlert_ = new AlertDialog();
        addressAlert_->setAttribute(Qt::WA_DeleteOnClose);
        addressAlert_->setModal(false);
        // Connected once per dialog; only the button's accept reports the desktop attributes, not
        // Escape or closing the window.
        connect(addressAlert_, &QDialog::accepted, this, [this] { call(deps_.reportDesktopAttributes); });
    }
    addressAlert_->setContent(L("服务地址"), address);
    addressAlert_->show();
    addressAlert_->raise();
    addressAlert_->activateWindow();
}

void AppDelegate::revealTrainingData()
{
    const QString root = deps_.trainingDataDirectory ? deps_.trainingDataDirectory() : QString();
    if (root.isEmpty() || !deps_.revealer) {
        return;
    }
    const QString today = deps_.todayDir ? deps_.todayDir() : QString();
    deps_.revealer->reveal(today.isEmpty() ? root : today);
}

void AppDelegate::testScreenshot()
{
    if (deps_.runTestScreenshot) {
        MainThread::post(deps_.runTestScreenshot);
    }
}

} // namespace tn
