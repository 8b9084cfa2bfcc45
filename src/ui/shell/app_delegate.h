#pragma once

#include "core/durations.h"
#include "ui/shell/server_panel_v2_view.h"
#include "ui/shell/status_menu.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QWidget;

namespace tn {

class AboutDialog;
class AlertDialog;
class FileRevealer;

// The application-level controller of the desktop interface. Its launch sequence starts the runtime,
// builds the tray item and its menu and, a moment later, adopts the main window, whose close then only
// hides it. It brings the main window forward on request, holds the one gate every request to quit
// goes through (refused while the updater downloads or installs), stops the runtime when the process
// ends, hands files opened with the application to the clipboard router and shows About.
// Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<void()> startRuntime; // AppRuntimeController::startIfNeeded
        std::function<void()> stopRuntime;  // AppRuntimeController::stop
        // The tray item's inputs (its actions are the delegate's own).
        StatusMenu::Dependencies tray;
        // The server address alert: the address, and its report to the service.
        Observable<QString>& ipAddress;
        Observable<int>& port;
        std::function<void()> reportDesktopAttributes;
        // "测试截图", and the training-data folder with today's folder (empty when none).
        std::function<void()> runTestScreenshot;
        std::function<QString()> trainingDataDirectory;
        std::function<QString()> todayDir;
        std::shared_ptr<FileRevealer> revealer;
        // The quit test, and what a request to end from the system does to the updater's work
        // (UpdateDownloadCenter::stopForQuit): true when the application may quit now.
        UpdateBusyFlags update;
        std::function<bool()> stopUpdaterForQuit;
        // The floating drop panel: made to exist when the main window closes; dismissed when the main
        // window comes forward.
        std::function<void()> ensureDropPanel;
        std::function<void()> dismissDropPanel;
        // The application's information dictionary (About).
        QVariantMap bundleInfo;
        // Ends the event loop now; QCoreApplication::exit(0) when empty.
        std::function<void()> terminate;
        Ms bindDelay{300};
    };

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~AppDelegate() override;

    static constexpr const char* MainWindowTitle = "主窗口";

    // The running delegate, set once launching has finished.
    static AppDelegate* current();

    // The launch sequence: current, log, the runtime, the tray item and its observers, then the main
    // window bound bindDelay later.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void bindMainWindow();
    void showMainWindow();
    void showAbout();
    void showServerAddress();
    void revealTrainingData();
    void testScreenshot();

    // The quit gate: every request to quit comes here (the tray's "退出", the quit card, termination
    // signals, the session's end, a quit asked of the application). While the updater downloads or
    // installs the application stays, the main window comes forward and the quit card opens; otherwise
    // the application quits. True when it quits.
    bool requestTerminate();
    // The system asks the process to end (SIGTERM, SIGINT, SIGHUP): nobody may be there to answer the quit
    // card. A download is cancelled and the application quits; during an installation it quits once the
    // installer has ended, without starting the new version; otherwise it quits at once.
    void terminateOnSignal(int signalNumber);
    // The session manager asks to save before the session ends: while the updater is busy the end is
    // cancelled (when the session lets us) and the quit card opens. Otherwise nothing: the session's
    // end then reaches the gate as a request to quit.
    void commitSession(bool allowsInteraction, const std::function<void()>& cancel);

    // Files opened with the application (command line, a later launch): the first local one is posted
    // as "didReceiveFileURL"; the others are ignored.
    void openURLs(const QList<QUrl>& urls);

    QWidget* mainWindow() const { return mainWindow_; }
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    bool isTerminating() const { return terminating_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* findWindow(bool byTitleOnly) const;
    void bringForward(const QString& logPrefix);

    Dependencies deps_;
    std::unique_ptr<StatusMenu> statusMenu_;
    QPointer<QWidget> mainWindow_;
    QPointer<AboutDialog> about_;
    QPointer<AlertDialog> addressAlert_;
    bool terminating_ = false;
};

} // namespace tn
