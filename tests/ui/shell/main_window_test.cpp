#include "core/settings_store.h"
#include "support/fake_permission_port.h"
#include "support/keys.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/home/home_tab.h"
#include "ui/home/status_pill.h"
#include "ui/kit/animations.h"
#include "ui/kit/key_repeat_guard.h"
#include "ui/settings/settings_tab_view.h"
#include "ui/shell/alert_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/server_panel_v2_view.h"
#include "ui/shell/sidebar_button_v2.h"
#include "ui/kit/plain_button.h"
#include "ui/signin/info_popover.h"
#include "ui/signin/login_state_v2_view.h"
#include "updater/update_download_center.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QWindow>

using namespace tn;
using State = LanLink::ServerState;
using Kind = PermissionPort::Kind;

namespace {

// The window's content over fakes: the sign-in state, the server state and the updater's flags are
// the test's own; the actions count their calls.
struct PanelTest : ::testing::Test {
    PanelTest() { Animations::setEnabled(false); }

    AccountState account;
    Observable<State> serverState{State::of(State::Kind::Running)};
    Observable<std::optional<QString>> exportAlert{std::nullopt};
    Observable<bool> reachable{true};
    Observable<bool> downloading{false};
    Observable<bool> installing{false};
    Observable<bool> quitConfirm{false};
    Observable<bool> forcedCard{false};
    Observable<bool> quitCard{false};
    test::FakePermissionPort permissions;
    int fetches = 0;
    int cancels = 0;
    int logouts = 0;
    int terminations = 0;
    int bringForwards = 0;
    int updateRestarts = 0;
    int homeBuilds = 0;
    int settingsBuilds = 0;
    PageContext* context = nullptr;
    PageFactory settingsPage; // when set, in place of the labelled stand-in
    std::shared_ptr<SettingsStore> updateSettings = SettingsStore::inMemory();
    std::unique_ptr<UpdateDownloadCenter> updates;

    std::unique_ptr<ServerPanelV2View> make()
    {
        const auto page = [this](int& builds, const char* name) {
            return [this, &builds, name](PageContext& c, QWidget* parent) -> QWidget* {
                context = &c;
                ++builds;
                auto* label = new QLabel(QString::fromUtf8(name) + QString::number(builds), parent);
                label->setObjectName(QStringLiteral("page"));
                return label;
            };
        };
        const auto card = [](const char* name) {
            return [name](QWidget* parent) -> QWidget* {
                auto* w = new QLabel(QString::fromUtf8(name), parent);
                w->setObjectName(QString::fromUtf8(name));
                return w;
            };
        };
        auto view = std::make_unique<ServerPanelV2View>(ServerPanelV2View::Dependencies{
            .account = account,
            .serverState = serverState,
            .exportAlertMessage = exportAlert,
            .isReachable = reachable,
            .fetchQRCode = [this] { ++fetches; },
            .cancelQRCode = [this] { ++cancels; },
            .logout = [this] {
                ++logouts;
                account.isLoggedIn.set(false);
            },
            .permissions = permissions,
            .update = {downloading, installing, quitConfirm},
            .makeHomePage = page(homeBuilds, "home"),
            .makeSettingsPage = settingsPage ? settingsPage : page(settingsBuilds, "settings"),
            .overlays = {{card("forced"), &forcedCard}, {card("quit"), &quitCard}},
            .restartUpdateCheck = [this] { ++updateRestarts; },
            .terminate = [this] { ++terminations; },
            .bringForward = [this] { ++bringForwards; },
        });
        view->resize(800, 600);
        return view;
    }

    static QString pageText(const ServerPanelV2View& view)
    {
        auto* label = qobject_cast<QLabel*>(view.currentPage());
        return label ? label->text() : QString();
    }
    // The alert's message after the queued handlers ran; empty while none shows.
    static QString shownAlert(const ServerPanelV2View& view)
    {
        test::processEvents();
        const AlertDialog* dialog = view.alertDialog();
        return dialog->isVisible() ? dialog->message() + QLatin1Char('|') + dialog->informative() : QString();
    }
    // Shown and the active window, so keys reach it as they would from the keyboard.
    static void showActive(QWidget& view)
    {
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
    }
    // A key pressed on the keyboard: through the window, to a popup when one is open, else to the focus.
    static void press(QWidget& view, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.windowHandle(), key, modifiers);
        test::processEvents();
    }
    // Presses Tab until the target has the focus; false when it never gets it.
    static bool tabTo(QWidget& view, QWidget* target)
    {
        for (int i = 0; i < 30 && !target->hasFocus(); ++i) {
            press(view, Qt::Key_Tab);
        }
        return target->hasFocus();
    }
    // The Setting tab shows the real settings page, over an update center of the test's own.
    void useRealSettingsPage()
    {
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = updateSettings.get();
        updates = std::make_unique<UpdateDownloadCenter>(deps);
        settingsPage = [this](PageContext& c, QWidget* parent) -> QWidget* {
            return new SettingsTabV2View({*updates, c.logout, c.requestAccessibilityPermission}, parent);
        };
    }
    static void confirm(ServerPanelV2View& view)
    {
        view.alertDialog()->okButton()->click();
        test::processEvents();
    }
};

} // namespace

TEST_F(PanelTest, EveryServiceMessageShowsUnderItsTitleOnceAndIsCleared)
{
    auto view = make();
    view->show();
    struct Case {
        Observable<std::optional<QString>>* text;
        const char* title;
    };
    for (const Case& c : {Case{&account.runtimeAlertMessage, "发现服务告警"}, Case{&exportAlert, "日志导出"},
                          Case{&account.isNetErrorMessage, "通知"}}) {
        c.text->set(QStringLiteral("<b>消息</b>"));
        EXPECT_EQ(shownAlert(*view), QString::fromUtf8(c.title) + QStringLiteral("|<b>消息</b>")) << c.title;
        EXPECT_FALSE(c.text->get().has_value()) << c.title; // cleared: the same text shows again next time
        confirm(*view);
        c.text->set(QStringLiteral("<b>消息</b>"));
        EXPECT_EQ(shownAlert(*view), QString::fromUtf8(c.title) + QStringLiteral("|<b>消息</b>")) << c.title;
        confirm(*view);
        c.text->set(QString()); // empty: nothing shown, nothing cleared
        EXPECT_EQ(shownAlert(*view), QString()) << c.title;
        EXPECT_EQ(c.text->get(), QString()) << c.title;
    }
    EXPECT_EQ(terminations, 0);
}

TEST_F(PanelTest, ServerFailuresShowOnChangeAndAnUnexpectedStopQuitsAfterItsButton)
{
    auto view = make();
    view->show();
    serverState.set(State::failed(QStringLiteral("端口被占用")));
    EXPECT_EQ(shownAlert(*view), QStringLiteral("服务异常|端口被占用"));
    confirm(*view);
    serverState.set(State::failed(QStringLiteral("端口被占用"))); // no change, no alert
    EXPECT_EQ(shownAlert(*view), QString());
    serverState.set(State::failed(QStringLiteral("另一个原因")));
    EXPECT_EQ(shownAlert(*view), QStringLiteral("服务异常|另一个原因"));
    confirm(*view);
    EXPECT_EQ(terminations, 0);

    serverState.set(State::of(State::Kind::Stopped));
    // A later message waits behind the fatal alert instead of defusing it.
    account.runtimeAlertMessage.set(QStringLiteral("稍后的告警"));
    EXPECT_EQ(shownAlert(*view), QStringLiteral("服务异常|WebSocket 服务已意外停止，应用将自动关闭。"));
    // Escape counts as its button.
    QTest::keyClick(view->alertDialog(), Qt::Key_Escape);
    test::processEvents();
    EXPECT_EQ(terminations, 1);
}

TEST_F(PanelTest, AForcedSignOutActsAtOnceAndTheAlertOnlyTells)
{
    account.isLoggedIn.set(true);
    auto view = make();
    view->show();
    view->showSettingTab();
    account.forceLogoutMessageKey.set(QStringLiteral("登录已过期，请重新登录"));
    account.isForceLoggedOut.set(true);
    EXPECT_EQ(shownAlert(*view), QStringLiteral("通知|登录已过期，请重新登录"));
    // Signed out before anyone pressed 确定, with Connect selected for the next sign-in.
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(account.isForceLoggedOut.get());
    EXPECT_EQ(view->selectedTab(), ServerPanelV2View::ConnectTab);
    EXPECT_TRUE(view->showsSignIn());
    confirm(*view);
    account.isLoggedIn.set(true);
    test::processEvents();
    EXPECT_EQ(pageText(*view), QStringLiteral("home2"));
}

TEST_F(PanelTest, TheSignInPageAsksForATicketWheneverItBecomesCurrent)
{
    auto view = make();
    EXPECT_EQ(fetches, 1); // at launch, shown or not
    EXPECT_TRUE(view->showsSignIn());
    view->show();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(updateRestarts, 1); // the update check starts when the view first shows

    account.isLoggedIn.set(true);
    test::processEvents();
    EXPECT_FALSE(view->showsSignIn());
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(updateRestarts, 2);
    view->hide(); // a sign-out while the window is hidden asks too
    account.isLoggedIn.set(false);
    test::processEvents();
    EXPECT_TRUE(view->showsSignIn());
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(updateRestarts, 3);
    EXPECT_EQ(view->currentPage(), nullptr); // no tab page lives while signed out
}

TEST_F(PanelTest, EachTabSelectionBuildsItsPageAfresh)
{
    account.isLoggedIn.set(true);
    auto view = make();
    view->show();
    EXPECT_EQ(pageText(*view), QStringLiteral("home1"));
    EXPECT_TRUE(view->sidebarButton(ServerPanelV2View::ConnectTab)->isSelected());
    view->sidebarButton(ServerPanelV2View::SettingTab)->click();
    EXPECT_EQ(pageText(*view), QStringLiteral("settings1"));
    EXPECT_TRUE(view->sidebarButton(ServerPanelV2View::SettingTab)->isSelected());
    EXPECT_FALSE(view->sidebarButton(ServerPanelV2View::ConnectTab)->isSelected());
    view->sidebarButton(ServerPanelV2View::SettingTab)->click(); // the same tab again: no new page
    EXPECT_EQ(settingsBuilds, 1);
    // A page's popups lie over the whole content, as the update cards do, not over the page alone.
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->overlayHost, view.get());
    view->sidebarButton(ServerPanelV2View::ConnectTab)->click();
    EXPECT_EQ(pageText(*view), QStringLiteral("home2"));
}

TEST_F(PanelTest, PermissionRequestsOpenTheSettingsOnlyWhenStillNotGranted)
{
    account.isLoggedIn.set(true);
    struct Case {
        const char* name;
        bool grantedBefore;
        bool grantOnRequest;
        bool settingsOpened;
    };
    for (const Case& c : {Case{"granted already", true, false, false}, Case{"granted by the prompt", false, true, false},
                          Case{"still refused", false, false, true}}) {
        for (const Kind kind : {Kind::Accessibility, Kind::ScreenCapture}) {
            permissions.accessibility = permissions.screenCapture = c.grantedBefore;
            permissions.grantOnRequest = c.grantOnRequest;
            permissions.openedSettings.clear();
            bringForwards = 0;
            auto view = make();
            kind == Kind::Accessibility ? view->requestAccessibilityPermission() : view->requestScreenCapturePermission();
            EXPECT_EQ(permissions.openedSettings.size(), c.settingsOpened ? 1u : 0u) << c.name;
            EXPECT_EQ(bringForwards, c.settingsOpened ? 1 : 0) << c.name;
            const bool granted = kind == Kind::Accessibility ? view->isAccessibilityAuthorized.get() : view->isScreenCaptureAuthorized.get();
            EXPECT_EQ(granted, c.grantedBefore || c.grantOnRequest) << c.name;
        }
    }
    // Granted elsewhere: switching to "Setting" shows it at once, and the page gets the window's flags.
    permissions.accessibility = false;
    auto view = make();
    view->show();
    EXPECT_FALSE(view->isAccessibilityAuthorized.get());
    permissions.accessibility = true;
    view->showSettingTab();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->isAccessibilityAuthorized.get());
}

TEST_F(PanelTest, LogoutDuringADownloadOpensTheQuitCardInstead)
{
    account.isLoggedIn.set(true);
    auto view = make();
    view->show();
    view->showSettingTab();
    for (Observable<bool>* busy : {&downloading, &installing}) {
        busy->set(true);
        context->logout();
        EXPECT_TRUE(quitConfirm.get());
        EXPECT_EQ(logouts, 0);
        EXPECT_EQ(view->selectedTab(), ServerPanelV2View::SettingTab);
        busy->set(false);
        quitConfirm.set(false);
    }
    context->logout();
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(view->selectedTab(), ServerPanelV2View::ConnectTab);
}

TEST_F(PanelTest, UpdateCardsCoverTheWindowInTheirOrderWhileTheirFlagsHold)
{
    auto view = make();
    view->show();
    ASSERT_EQ(view->overlays().size(), 2u);
    QWidget* forced = view->overlays()[0];
    QWidget* quit = view->overlays()[1];
    EXPECT_FALSE(forced->isVisible());
    quitCard.set(true);
    forcedCard.set(true);
    EXPECT_TRUE(forced->isVisible());
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(forced->geometry(), view->rect());
    // The later card stays on top, whichever was shown last.
    const QObjectList children = view->children();
    EXPECT_GT(children.indexOf(quit), children.indexOf(forced));
    forcedCard.set(false);
    EXPECT_FALSE(forced->isVisible());
}

// The whole window in each state, saved to be looked at (TARNOVELLE_SCREENSHOT_DIR).
TEST_F(PanelTest, TheWindowInEachState)
{
    Observable<bool> lan{true};
    Observable<bool> gateway{false};
    Observable<bool> phoneOnline{false};
    account.savedUserNickname.set(QStringLiteral("小明"));
    auto settings = SettingsStore::inMemory();
    UpdateDownloadCenter::Dependencies updateDeps;
    updateDeps.settings = settings.get();
    UpdateDownloadCenter updates(updateDeps);
    MainWindow window({
        .account = account,
        .serverState = serverState,
        .exportAlertMessage = exportAlert,
        .isReachable = reachable,
        .fetchQRCode = [] {},
        .cancelQRCode = [] {},
        .logout = [this] { account.isLoggedIn.set(false); },
        .permissions = permissions,
        .update = {downloading, installing, quitConfirm},
        .makeHomePage = [&](PageContext& c, QWidget* parent) -> QWidget* {
            Observable<bool>* trusted = &c.isAccessibilityAuthorized;
            return new HomeTab({lan, gateway, phoneOnline, reachable, DropGate{}, [trusted] { return trusted->get(); },
                                c.requestAccessibilityPermission},
                               parent);
        },
        .makeSettingsPage = [&](PageContext& c, QWidget* parent) -> QWidget* {
            auto* page = new SettingsTabV2View({updates, c.logout, c.requestAccessibilityPermission}, parent);
            page->followInputs(account.savedUserNickname, account.savedUserAvatarURL, c.isAccessibilityAuthorized);
            return page;
        },
        .overlays = {},
        .restartUpdateCheck = {},
        .terminate = {},
        .bringForward = {},
    });
    window.menuBar()->addMenu(QStringLiteral("Tarnovelle"));
    window.menuBar()->addMenu(QStringLiteral("工具"));
    window.fitAndCentre();
    window.show();
    EXPECT_EQ(window.panel()->size(), QSize(800, 600));

    account.qrCodePayload.set(QStringLiteral(R"({"type":"tarnovelle-auth","ticket_id":"T-1","ip":"192.168.31.207","port":8080})"));
    test::processEvents();
    test::saveScreenshots(window, QStringLiteral("window-sign-in"));

    account.isLoggedIn.set(true);
    test::processEvents();
    auto* home = qobject_cast<HomeTab*>(window.panel()->currentPage());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->statusPill()->text(), QStringLiteral("使用局域网与手机信息同步中..."));
    test::saveScreenshots(window, QStringLiteral("window-connect"));
    lan.set(false);
    test::processEvents();
    EXPECT_EQ(home->statusPill()->text(), QStringLiteral("已断开与手机的通讯"));

    window.panel()->showSettingTab();
    test::processEvents();
    test::saveScreenshots(window, QStringLiteral("window-setting"));

    account.runtimeAlertMessage.set(QStringLiteral("兑换失败：请求失败(status=500) body={\"code\":500,\"message\":\"internal error\"}"));
    test::processEvents();
    ASSERT_TRUE(window.panel()->alertDialog()->isVisible());
    test::saveScreenshots(*window.panel()->alertDialog(), QStringLiteral("window-alert"));
    window.panel()->alertDialog()->okButton()->click();
}

// Return and Enter press whichever button has the focus, on the sign-in page and the signed-in layout.
TEST_F(PanelTest, ReturnAndEnterPressTheFocusedButton)
{
    useRealSettingsPage();
    auto view = make();
    showActive(*view);
    LoginStateV2View* login = view->loginView();

    ASSERT_TRUE(tabTo(*view, login->infoButton()));
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(login->infoPopover()->isVisible());
    press(*view, Qt::Key_Escape);
    EXPECT_FALSE(login->infoPopover()->isVisible());
    EXPECT_TRUE(login->infoButton()->hasFocus());

    account.qrTicketStatus.set(QRTicketStatus::Scanned);
    test::processEvents();
    ASSERT_TRUE(tabTo(*view, login->cancelButton()));
    press(*view, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(cancels, 1);

    account.isLoggedIn.set(true);
    test::processEvents();
    struct Case {
        int tab;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{ServerPanelV2View::SettingTab, Qt::Key_Return, Qt::NoModifier},
                          Case{ServerPanelV2View::ConnectTab, Qt::Key_Enter, Qt::KeypadModifier},
                          Case{ServerPanelV2View::SettingTab, Qt::Key_Enter, Qt::KeypadModifier}}) {
        ASSERT_TRUE(tabTo(*view, view->sidebarButton(c.tab))) << c.tab;
        press(*view, c.key, c.modifiers);
        EXPECT_EQ(view->selectedTab(), c.tab);
    }
    auto* logout = view->currentPage()->findChild<PlainButton*>(QStringLiteral("logoutButton"));
    ASSERT_TRUE(logout);
    ASSERT_TRUE(tabTo(*view, logout));
    press(*view, Qt::Key_Return, Qt::ControlModifier); // not a plain Return: nothing
    EXPECT_EQ(logouts, 0);
    press(*view, Qt::Key_Return);
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(view->showsSignIn());
    EXPECT_EQ(terminations, 0);
}

// Return or Enter held presses the focused button once, however the platform reports the held key:
// never the button that takes the focus next, nor the alert that comes next.
TEST_F(PanelTest, AHeldKeyPressesOneButton)
{
    KeyRepeatGuard repeats({.timedPairs = true}, nullptr); // as the application has it under X11
    useRealSettingsPage();
    quint64 clock = test::KeyClock;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (const test::HeldKey how : {test::HeldKey::Marked, test::HeldKey::TimedPairs, test::HeldKey::PressesOnly}) {
            const std::string name = std::string(key == Qt::Key_Return ? "Return" : "Enter") + ", " + test::heldKeyName(how);
            const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            const auto hold = [&](QWindow* window) {
                test::holdKey(window, key, how, clock, 20, modifiers);
                clock += 10000;
            };
            account.isLoggedIn.set(false);
            auto view = make();
            showActive(*view);
            LoginStateV2View* login = view->loginView();

            // 刷新 on the sign-in page: one ticket asked, and the hint stays closed.
            ASSERT_TRUE(tabTo(*view, login->refreshButton())) << name;
            int fetchesBefore = fetches;
            hold(view->windowHandle());
            EXPECT_EQ(fetches, fetchesBefore + 1) << name << " on 刷新";
            EXPECT_FALSE(login->infoPopover()->isVisible()) << name << " on 刷新";

            // 退出登录 on the settings page: signed out once, then nothing on the sign-in page.
            account.isLoggedIn.set(true);
            test::processEvents();
            view->selectTab(ServerPanelV2View::SettingTab);
            test::processEvents();
            auto* logout = view->currentPage()->findChild<PlainButton*>(QStringLiteral("logoutButton"));
            ASSERT_TRUE(logout) << name;
            ASSERT_TRUE(tabTo(*view, logout)) << name;
            const int logoutsBefore = logouts;
            fetchesBefore = fetches;
            hold(view->windowHandle());
            EXPECT_EQ(logouts, logoutsBefore + 1) << name << " on 退出登录";
            EXPECT_TRUE(view->showsSignIn()) << name;
            EXPECT_EQ(fetches, fetchesBefore + 1) << name << " on 退出登录"; // the page's own ask only
            EXPECT_FALSE(view->loginView()->infoPopover()->isVisible()) << name << " on 退出登录";

            // The alert's button: the first alert goes, the next one stays. Held as presses only, the key
            // is no longer known to be down once the alert that took it has closed (its release could have
            // gone anywhere while the focus moved), so its first repeat counts as a fresh press and closes
            // the next alert too; the platforms the application runs on send a held key as pairs.
            account.runtimeAlertMessage.set(QStringLiteral("一"));
            exportAlert.set(QStringLiteral("二"));
            ASSERT_EQ(shownAlert(*view), QStringLiteral("发现服务告警|一")) << name;
            hold(view->alertDialog()->windowHandle());
            if (how != test::HeldKey::PressesOnly) {
                EXPECT_EQ(shownAlert(*view), QStringLiteral("日志导出|二")) << name << " on the alert";
                confirm(*view);
            }
            EXPECT_EQ(shownAlert(*view), QString()) << name;
            EXPECT_EQ(terminations, 0) << name;
        }
    }
}

// The sign-in completes while the hint is open: the hint goes with its page, and the keyboard works
// in the signed-in layout at once.
TEST_F(PanelTest, TheHintClosesWithTheSignInPage)
{
    auto view = make();
    showActive(*view);
    LoginStateV2View* login = view->loginView();
    ASSERT_TRUE(tabTo(*view, login->infoButton()));
    press(*view, Qt::Key_Space);
    ASSERT_TRUE(login->infoPopover()->isVisible());

    account.isLoggedIn.set(true);
    test::processEvents();
    EXPECT_FALSE(login->infoPopover()->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The focus went to the new layout, to a control that shows.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->isVisible());
    EXPECT_TRUE(view->isAncestorOf(focused));

    ASSERT_TRUE(tabTo(*view, view->sidebarButton(ServerPanelV2View::SettingTab)));
    press(*view, Qt::Key_Space);
    EXPECT_EQ(view->selectedTab(), ServerPanelV2View::SettingTab);
}
