/*
 * Exercises AppDelegate through a fixture whose counters and observables fill its Dependencies.
 * Launch, window binding, the quit gate, session and signal termination, file opening, the about
 * box, folder revealing and the server address alert are each judged by which callbacks ran and
 * what was logged. stopUpdaterForQuit behaves as the update center's does: it closes the quit
 * card, refuses while installing and cancels a running download. The log assertions fix the
 * delegate's exact message texts. The last test wires the delegate to a real ServerController and
 * a fake service, so the address report is followed over the network.
 */
#include "app/server_controller.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "support/fake_account_host.h"
#include "support/fake_file_revealer.h"
#include "support/fake_pasteboard.h"
#include "support/fake_path_source.h"
#include "support/fake_service.h"
#include "support/fake_status_item.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/alert_dialog.h"
#include "ui/shell/app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

using namespace tn;

namespace {

// Returns the first visible top-level widget of type T, so a dialog that was closed earlier and is
// only hidden is skipped.
template <typename T>
T* findTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(w); found && w->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Tests change these observables before or after calling the delegate, and read them and the
// counters back to see what the delegate did.
struct DelegateTest : ::testing::Test {
    Observable<bool> connected{false};
    Observable<bool> autoCopy{true};
    Observable<bool> screenshot{true};
    Observable<QString> ip{QStringLiteral("192.168.1.5")};
    Observable<int> port{8081};
    Observable<bool> downloading{false};
    Observable<bool> installing{false};
    Observable<bool> quitConfirm{false};
    test::FakeStatusItem item;
    std::shared_ptr<test::FakeFileRevealer> revealer = std::make_shared<test::FakeFileRevealer>();
    QString trainingRoot = QStringLiteral("/tmp/TrainingData");
    QString today;
    // Each counter records how many times one callback of the dependencies ran.
    int terminations = 0;
    int stops = 0;
    int reports = 0;
    int panelsEnsured = 0;
    int panelsDismissed = 0;
    int testShots = 0;
    int cancelledDownloads = 0;
    int quitsAfterInstallation = 0;
    // Holds the name, the version string and the build number. The about test clears it to check
    // the fallbacks.
    QVariantMap info = {{QStringLiteral("CFBundleName"), QStringLiteral("Tarnovelle")},
                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")},
                        {QStringLiteral("CFBundleVersion"), QStringLiteral("45")}};

    // Builds a fresh delegate from the fixture's state at the time of the call. Its callbacks
    // capture this, so the delegate must not outlive the fixture.
    std::unique_ptr<AppDelegate> make()
    {
        return std::make_unique<AppDelegate>(AppDelegate::Dependencies{
            .startRuntime = [] { logInfo(QStringLiteral("test"), QStringLiteral("runtime started")); },
            .stopRuntime = [this] { ++stops; },
            .tray = {.item = &item,
                     .image = [](const QString&) {
                         // An 8 × 8 black pixmap gives the tray any non-empty icon.
                         QPixmap p(8, 8);
                         p.fill(Qt::black);
                         return QIcon(p);
                     },
                     .isClientConnected = connected,
                     .isAutoCopyEnabled = autoCopy,
                     .isScreenshotEnabled = screenshot,
                     .menuStateSources = {},
                     .iconSources = {},
                     .trainingCounts = [] { return std::pair{0, 0}; }},
            .ipAddress = ip,
            .port = port,
            .reportDesktopAttributes = [this] { ++reports; },
            .runTestScreenshot = [this] { ++testShots; },
            .trainingDataDirectory = [this] { return trainingRoot; },
            .todayDir = [this] { return today; },
            .revealer = revealer,
            .update = {downloading, installing, quitConfirm},
            // As the update center does it.
            .stopUpdaterForQuit = [this] {
                quitConfirm.set(false);
                if (installing.get()) {
                    ++quitsAfterInstallation;
                    return false;
                }
                if (downloading.get()) {
                    ++cancelledDownloads;
                    downloading.set(false);
                }
                return true;
            },
            .ensureDropPanel = [this] { ++panelsEnsured; },
            .dismissDropPanel = [this] { ++panelsDismissed; },
            .bundleInfo = info,
            .terminate = [this] { ++terminations; },
            .bindDelay = Ms(1),
        });
    }
};

// A main window as the scene makes it.
std::unique_ptr<QMainWindow> mainWindow(const QString& title = QStringLiteral("主窗口"))
{
    // The central widget gives the window content, and the default title is the one the delegate's
    // binding looks for.
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(title);
    window->setCentralWidget(new QLabel(QStringLiteral("content")));
    return window;
}

} // namespace

TEST_F(DelegateTest, LaunchRunsItsStepsInOrderAndBindsTheWindowAMomentLater)
{
    auto window = mainWindow();
    test::LogCapture log;
    auto delegate = make();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(AppDelegate::current(), delegate.get());
    // The first four messages, in order: launch entry, runtime start, tray icon created, and the
    // initial not-connected state.
    EXPECT_EQ(log.messages().mid(0, 4),
              (QStringList{"applicationDidFinishLaunching，开始安装运行时与菜单栏", "runtime started", "菜单栏图标已创建",
                           "客户端连接状态变化：未连接，菜单栏图标已更新"}));
    // Binding is deferred by bindDelay, so right after launch there is still no main window.
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    ASSERT_TRUE(test::waitFor([&] { return delegate->mainWindow() == window.get(); }));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("已绑定主窗口代理：title=主窗口，windowCount=")));

    delegate->applicationWillTerminate();
    EXPECT_TRUE(log.contains(QStringLiteral("applicationWillTerminate，准备停止运行时")));
    EXPECT_EQ(stops, 1);
}

TEST_F(DelegateTest, BindingTakesAWindowWithContentWhenNoneHasTheTitle)
{
    {
        test::LogCapture log;
        auto delegate = make();
        delegate->bindMainWindow();
        EXPECT_EQ(delegate->mainWindow(), nullptr);
        EXPECT_FALSE(log.containsPrefix(QStringLiteral("已绑定主窗口代理")));
        delegate->showMainWindow(); // still none: nothing happens
        EXPECT_EQ(delegate->mainWindow(), nullptr);
    }
    // Only a window with another title exists. showMainWindow searches again, takes it because it
    // has content, shows it, and dismisses the drop panel once. panelsDismissed is reset so the
    // count covers this delegate only.
    auto other = mainWindow(QStringLiteral("别的窗口"));
    panelsDismissed = 0;
    test::LogCapture log;
    auto delegate = make();
    delegate->showMainWindow();
    EXPECT_EQ(delegate->mainWindow(), other.get());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("显示主窗口（重新查找后）：title=别的窗口")));
    EXPECT_EQ(panelsDismissed, 1);
}

TEST_F(DelegateTest, DestroyedBeforeTheBindingIsDueNothingHappens)
{
    auto window = mainWindow();
    auto delegate = make();
    delegate->applicationDidFinishLaunching();
    // The delegate is destroyed before its 1 ms binding is due. Running events afterwards must not
    // reach it, and current() is cleared.
    delegate.reset();
    test::processEvents();
    EXPECT_EQ(AppDelegate::current(), nullptr);
}

TEST_F(DelegateTest, TheQuitGateRefusesWhileTheUpdaterIsBusy)
{
    auto window = mainWindow();
    struct Case {
        bool downloading;
        bool installing;
    };
    // Covers each busy combination. The inner loop asks twice to show that a repeated request is
    // refused the same way.
    for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        auto delegate = make();
        downloading.set(c.downloading);
        installing.set(c.installing);
        // The window is hidden first, so seeing it visible proves the refusal brought it back.
        window->hide();
        for (int request = 0; request < 2; ++request) {
            test::LogCapture log;
            quitConfirm.set(false);
            EXPECT_FALSE(delegate->requestTerminate());
            EXPECT_EQ(terminations, 0);
            EXPECT_TRUE(quitConfirm.get());
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(log.contains(QStringLiteral("applicationShouldTerminate：isDownloading=") + boolText(c.downloading)
                                     + QStringLiteral(", isInstalling=") + boolText(c.installing)));
        }
    }
    downloading.set(false);
    installing.set(false);
    quitConfirm.set(false);
    auto delegate = make();
    test::LogCapture log;
    // When idle the gate approves, calls terminate once, and leaves the quit card closed, because
    // stopUpdaterForQuit clears it.
    EXPECT_TRUE(delegate->requestTerminate());
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(quitConfirm.get());
    EXPECT_TRUE(log.contains(QStringLiteral("applicationShouldTerminate：isDownloading=false, isInstalling=false")));
}

TEST_F(DelegateTest, QuitRequestsFromOutsideTakeTheGateToo)
{
    auto window = mainWindow();
    auto delegate = make();
    // The session's end asks to save first: while a download or an installation runs it is cancelled
    // (when the session lets us) and the quit card opens; the updater's work goes on.
    struct Case {
        bool downloading;
        bool installing;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        downloading.set(c.downloading);
        installing.set(c.installing);
        quitConfirm.set(false);
        int cancelled = 0;
        delegate->commitSession(false, [&] { ++cancelled; }); // no interaction allowed: nothing to ask
        EXPECT_EQ(cancelled, 0);
        EXPECT_FALSE(quitConfirm.get());
        // With interaction allowed, the session's cancel runs once and the quit card opens.
        // Neither counter of the updater moves, so the download and the installation go on.
        delegate->commitSession(true, [&] { ++cancelled; });
        EXPECT_EQ(cancelled, 1) << c.installing;
        EXPECT_TRUE(quitConfirm.get()) << c.installing;
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(terminations, 0);
        EXPECT_EQ(cancelledDownloads + quitsAfterInstallation, 0);
    }
    // A quit asked of the application (the session manager's, or quit() from anywhere).
    installing.set(false);
    downloading.set(true);
    quitConfirm.set(false);
    // sendEvent returns true because the gate takes the Quit event. With a download running, the
    // gate opens the card instead of terminating.
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &quit));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(quitConfirm.get());

    downloading.set(false);
    int cancelled = 0;
    delegate->commitSession(true, [&] { ++cancelled; }); // nothing to wait for: no cancel
    EXPECT_EQ(cancelled, 0);
    // With nothing busy, the second Quit passes: terminate runs once and the delegate reports that
    // it is terminating.
    QEvent again(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &again);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(delegate->isTerminating());
}

TEST_F(DelegateTest, TerminationSignalsQuitWithoutAskingAndWaitOnlyForAnInstallation)
{
    auto window = mainWindow();
    // During a download: cancelled, then quit; no card for nobody to answer.
    auto delegate = make();
    downloading.set(true);
    quitConfirm.set(true); // a card the user left open
    // Signal 15 during a download cancels the download, terminates at once, and closes the card
    // the user left open.
    delegate->terminateOnSignal(15);
    EXPECT_EQ(cancelledDownloads, 1);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(quitConfirm.get());

    // During an installation: it quits when the installer has ended, without starting again.
    delegate = make();
    downloading.set(false);
    installing.set(true);
    test::LogCapture log;
    delegate->terminateOnSignal(1);
    EXPECT_EQ(quitsAfterInstallation, 1);
    // terminations is still 1: during an installation the signal only arranges a quit after the
    // installer (quitsAfterInstallation), without terminating now.
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(quitConfirm.get());
    EXPECT_TRUE(log.contains(QStringLiteral("收到退出信号 1：isDownloading=false, isInstalling=true")));

    // Idle: at once.
    installing.set(false);
    // On the same delegate, now idle, the signal terminates at once (1 → 2), and nothing more is
    // cancelled.
    delegate->terminateOnSignal(2);
    EXPECT_EQ(terminations, 2);
    EXPECT_EQ(cancelledDownloads, 1);
}

TEST_F(DelegateTest, ClosingTheMainWindowHidesItOrWithoutATrayMinimizesIt)
{
    // panelsEnsured accumulates across passes, 1 after the tray pass and 2 after the trayless one,
    // so each refused close ensures the drop panel once.
    for (const bool tray : {true, false}) {
        item.available = tray;
        auto window = mainWindow();
        auto delegate = make();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(test::waitFor([&] { return delegate->mainWindow() == window.get(); }));
        window->show();
        // close() returns false because the delegate ignores the close event.
        EXPECT_FALSE(window->close()); // refused: the window lives on
        if (tray) {
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_TRUE(window->isMinimized());
        }
        EXPECT_EQ(panelsEnsured, tray ? 1 : 2);
        delegate->showMainWindow();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST_F(DelegateTest, OnlyTheFirstOpenedLocalFileIsPosted)
{
    QList<QUrl> posted;
    // Every DidReceiveFileURL posted on the default center is collected. Three local files post
    // only the first; an empty list and a remote URL post nothing.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { posted << n.userInfo.value(QStringLiteral("fileURL")).toUrl(); });
    auto delegate = make();
    const QList<QUrl> three = {QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf")),
                               QUrl::fromLocalFile(QStringLiteral("/tmp/c.txt"))};
    delegate->openURLs(three);
    delegate->openURLs({});
    delegate->openURLs({QUrl(QStringLiteral("https://example.com/x.png"))});
    EXPECT_EQ(posted, QList<QUrl>{three.first()});
}

TEST_F(DelegateTest, AboutShowsTheNameAndVersionsWithTheirFallbacks)
{
    // The second pass clears info. Both version fields fall back to "-", yet the name label still
    // reads the same, so the shown name does not come from info alone.
    for (const bool empty : {false, true}) {
        if (empty) {
            info.clear();
        }
        auto delegate = make();
        delegate->showAbout();
        auto* about = findTopLevel<AboutDialog>();
        ASSERT_NE(about, nullptr);
        QStringList texts;
        for (QLabel* label : about->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("Tarnovelle")));
        EXPECT_TRUE(texts.contains(empty ? QStringLiteral("版本 - (-)") : QStringLiteral("版本 1.2.3 (45)"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("版本更新内容")));
        if (!empty) {
            test::saveScreenshots(*about, QStringLiteral("about-panel"));
        }
        // The dialog is closed and events are run so that the next pass finds its own dialog.
        about->close();
        test::processEvents();
    }
}

TEST_F(DelegateTest, RevealingTrainingDataPrefersTodaysFolder)
{
    auto delegate = make();
    // With no root folder nothing is revealed. With a root but no today folder the root is
    // revealed. Once today's folder is known, it is revealed instead.
    trainingRoot.clear();
    delegate->revealTrainingData(); // no folder: nothing
    EXPECT_TRUE(revealer->revealed.isEmpty());
    trainingRoot = QStringLiteral("/tmp/TrainingData");
    delegate->revealTrainingData();
    today = QStringLiteral("/tmp/TrainingData/2026-12-13");
    delegate->revealTrainingData();
    EXPECT_EQ(revealer->revealed, (QStringList{trainingRoot, today}));
    // The test screenshot is queued rather than run, so the counter changes only after events are
    // processed.
    delegate->testScreenshot();
    EXPECT_EQ(testShots, 0); // later, as a task of its own
    test::processEvents();
    EXPECT_EQ(testShots, 1);
}

TEST_F(DelegateTest, TheServerAddressAlertShowsTheWholeAddressAndItsButtonReports)
{
    auto delegate = make();
    delegate->showServerAddress();
    auto* alert = findTopLevel<AlertDialog>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), QStringLiteral("服务地址"));
    EXPECT_EQ(alert->informative(), QStringLiteral("192.168.1.5:8081"));
    test::saveScreenshots(*alert, QStringLiteral("server-address"));
    // Escape closes the alert without its button, so no report is sent. The second alert's OK
    // button reports once.
    QTest::keyClick(alert, Qt::Key_Escape); // closed without its button: no report
    test::processEvents();
    EXPECT_EQ(reports, 0);
    delegate->showServerAddress();
    alert = findTopLevel<AlertDialog>();
    ASSERT_NE(alert, nullptr);
    alert->okButton()->click();
    EXPECT_EQ(reports, 1);
}

// The report reaches the service with the alert's address, through the real controller.
TEST(ServerAddressReport, ReachesTheServiceWithTheAddressShown)
{
    // Settings live in memory for this test. The token written to the secret store is one the fake
    // service accepts, and it is removed at the end.
    SettingsStore::installShared(SettingsStore::inMemory());
    test::FakeService service;
    ASSERT_TRUE(service.listen());
    service.validTokens.insert(QStringLiteral("tok"));
    SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok"));
    test::FakePasteboard pasteboard;
    NetworkMonitor monitor{std::make_unique<test::FakePathSource>()};
    ServerController::Environment env;
    env.pasteboard = &pasteboard;
    env.networkMonitor = &monitor;
    env.gateway = std::make_shared<test::FakeGateway>();
    env.account = Account::defaultConfig();
    env.account->service.baseUrl = QUrl(service.baseUrl());
    ServerController server({}, env);
    server.ipAddress.set(QStringLiteral("10.0.0.7"));
    server.port.set(8082);

    test::FakeStatusItem item;
    // Five spare observables fill the toggle and updater slots that this path does not use.
    Observable<bool> flags[5];
    AppDelegate delegate({.startRuntime = {},
                          .stopRuntime = {},
                          .tray = {.item = &item,
                                   .image = {},
                                   .isClientConnected = server.isClientConnected,
                                   .isAutoCopyEnabled = flags[0],
                                   .isScreenshotEnabled = flags[1],
                                   .menuStateSources = {},
                                   .iconSources = {},
                                   .trainingCounts = {}},
                          .ipAddress = server.ipAddress,
                          .port = server.port,
                          .reportDesktopAttributes = [&server] { server.reportDesktopAttributes(); },
                          .runTestScreenshot = {},
                          .trainingDataDirectory = {},
                          .todayDir = {},
                          .revealer = {},
                          .update = {flags[2], flags[3], flags[4]},
                          .stopUpdaterForQuit = {},
                          .ensureDropPanel = {},
                          .dismissDropPanel = {},
                          .bundleInfo = {},
                          .terminate = [] {},
                          .bindDelay = Ms(300)});
    delegate.showServerAddress();
    auto* alert = findTopLevel<AlertDialog>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informative(), QStringLiteral("10.0.0.7:8082"));
    alert->okButton()->click();
    // The report reaches the service asynchronously, so waitFor polls until exactly one has
    // arrived.
    ASSERT_TRUE(test::waitFor([&] { return service.reportedAttributes.size() == 1; }));
    EXPECT_EQ(service.reportedAttributes.front(), QStringLiteral("10.0.0.7:8082"));
    SecretStore::shared().remove(Settings::AccessToken.key());
}
