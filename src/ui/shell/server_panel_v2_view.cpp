/*
 * Switches the window's content between the sign-in page and the signed-in layout as isLoggedIn
 * changes, and builds the selected tab's page from a factory on each sign-in or tab change,
 * deleting it on sign-out. Overlay cards from the dependencies sit above everything, sized with
 * the view and restacked in their given order whenever one's flag changes. Service messages arrive
 * through ServiceAlerts into an AlertQueue that shows one AlertDialog at a time and may ask the
 * application to terminate when one is dismissed. Permission flags are re-read at construction, on
 * showing, on activation, on the Setting tab and after each request.
 */
#include "ui/shell/server_panel_v2_view.h"

#include "core/localize.h"
#include "platform/permission_port.h"
#include "ui/kit/animations.h"
#include "ui/kit/ui_style.h"
#include "ui/shell/alert_dialog.h"
#include "ui/shell/service_alerts.h"
#include "ui/shell/sidebar_button_v2.h"
#include "ui/signin/login_state_v2_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tn {

namespace {
constexpr int kContentFadeMs = 250;
constexpr int kTabFadeMs = 200;
constexpr int kSidebarWidth = 160;

// Runs an optional dependency; an empty function is skipped, so callers need not check it.
void call(const std::function<void()>& fn)
{
    if (fn) {
        fn();
    }
}
} // namespace

ServerPanelV2View::ServerPanelV2View(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , deps_(std::move(dependencies))
    , pageContext_{isAccessibilityAuthorized, isScreenCaptureAuthorized, [this] { requestAccessibilityPermission(); },
                   [this] { requestScreenCapturePermission(); }, [this] { handleLogout(); }, this}
{
    setMinimumSize(400, 600);
    // Reads the permission flags before any page exists, so the first page sees the current grants
    // rather than the default true.
    refreshPermissionStatus();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content_ = new QStackedWidget(this);
    login_ = new LoginStateV2View({deps_.account, deps_.isReachable, deps_.fetchQRCode, deps_.cancelQRCode}, content_);
    signedIn_ = buildSignedInLayout();
    content_->addWidget(login_);
    content_->addWidget(signedIn_);
    layout->addWidget(content_);

    // A slot whose factory is empty or returns null is skipped, so overlays_ holds only real
    // cards, bottom to top in slot order.
    for (const OverlaySlot& slot : deps_.overlays) {
        QWidget* overlay = slot.make ? slot.make(this) : nullptr;
        if (!overlay) {
            continue;
        }
        overlay->setParent(this);
        overlay->setGeometry(rect());
        overlay->raise();
        overlays_.push_back(overlay);
        if (slot.shownWhile) {
            // The QPointer makes a flag change after the card is gone do nothing instead of
            // touching a deleted widget.
            QPointer<QWidget> guarded(overlay);
            subscriptions_.push_back(slot.shownWhile->subscribe([this, guarded](const bool& shown) {
                if (guarded) {
                    guarded->setVisible(shown);
                    restackOverlays();
                }
            }));
        }
    }
    restackOverlays();

    alertDialog_ = new AlertDialog(this);
    connect(alertDialog_, &QDialog::finished, this, [this] { alertDismissed(); });
    // ServiceAlerts reaches this view only through presentAlert, deps_.logout and showConnectTab;
    // the forced logout uses the latter two directly, without waiting for the alert.
    serviceAlerts_ = std::make_unique<ServiceAlerts>(
        ServiceAlerts::Sources{deps_.serverState, deps_.account.runtimeAlertMessage, deps_.exportAlertMessage,
                               deps_.account.isNetErrorMessage, deps_.account.isForceLoggedOut,
                               deps_.account.forceLogoutMessageKey},
        ServiceAlerts::Actions{[this](const AlertQueue::Alert& alert) { presentAlert(alert); }, deps_.logout,
                               [this] { showConnectTab(); }});

    // lastLoggedIn_ filters out deliveries that repeat the last handled value, so a repeated false
    // neither rebuilds the content nor restarts the update check.
    lastLoggedIn_ = deps_.account.isLoggedIn.get();
    // The first content appears without a fade; later sign-in changes fade in.
    showContent(lastLoggedIn_, false);
    login_->fetchQRCodeIfNeeded();
    subscriptions_.push_back(deps_.account.isLoggedIn.subscribeChanges(
        [this](const bool& loggedIn) {
            if (loggedIn == lastLoggedIn_) {
                return;
            }
            lastLoggedIn_ = loggedIn;
            showContent(loggedIn, true);
            if (!loggedIn) {
                login_->fetchQRCodeIfNeeded();
            }
            // The update check restarts on every real change of the signed-in state, in both
            // directions.
            call(deps_.restartUpdateCheck);
        },
        Delivery::MainThread));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Coming back to the application re-reads the flags, since a grant may have been given in
        // the system settings meanwhile.
        if (state == Qt::ApplicationActive) {
            refreshPermissionStatus();
        }
    });
}

ServerPanelV2View::~ServerPanelV2View() = default;

QWidget* ServerPanelV2View::buildSignedInLayout()
{
    // A row of the fixed 160 px sidebar, a vertical divider, and the tab host, which takes all
    // remaining width through its stretch of 1.
    auto* layout = new QWidget(content_);
    auto* row = new QHBoxLayout(layout);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(layout);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    sidebar->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 24, 12, 12);
    column->setSpacing(12);
    connectButton_ = new SidebarButtonV2(L("Connect"), QStringLiteral("house.fill"), sidebar);
    settingButton_ = new SidebarButtonV2(L("Setting"), QStringLiteral("gearshape.fill"), sidebar);
    connect(connectButton_, &QAbstractButton::clicked, this, &ServerPanelV2View::showConnectTab);
    connect(settingButton_, &QAbstractButton::clicked, this, &ServerPanelV2View::showSettingTab);
    column->addWidget(connectButton_);
    column->addWidget(settingButton_);
    column->addStretch(1);
    row->addWidget(sidebar);

    row->addWidget(UiStyle::divider(Qt::Vertical, layout));

    tabHost_ = new QWidget(layout);
    tabHost_->setObjectName(QStringLiteral("tabHost"));
    tabHost_->setBackgroundRole(QPalette::Base);
    tabHost_->setAutoFillBackground(true);
    auto* host = new QVBoxLayout(tabHost_);
    host->setContentsMargins(0, 0, 0, 0);
    host->setSpacing(0);
    row->addWidget(tabHost_, 1);

    connectButton_->setSelected(selectedTab_ == ConnectTab);
    settingButton_->setSelected(selectedTab_ != ConnectTab);
    return layout;
}

SidebarButtonV2* ServerPanelV2View::sidebarButton(int tab) const
{
    return tab == ConnectTab ? connectButton_ : settingButton_;
}

bool ServerPanelV2View::showsSignIn() const
{
    return content_->currentWidget() == login_;
}

void ServerPanelV2View::showContent(bool signedIn, bool animated)
{
    content_->setCurrentWidget(signedIn ? signedIn_ : login_);
    if (signedIn) {
        rebuildPage(false);
    } else if (page_) {
        // The tab pages live only while someone is signed in.
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    if (animated) {
        Animations::fadeIn(content_->currentWidget(), kContentFadeMs);
    }
}

void ServerPanelV2View::rebuildPage(bool animated)
{
    if (page_) {
        // Later: the old page may be inside one of its own signals (its logout button, say).
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    // An empty factory or a null result leaves the tab host empty with page_ null; callers handle
    // that.
    const PageFactory& factory = selectedTab_ == ConnectTab ? deps_.makeHomePage : deps_.makeSettingsPage;
    if (factory) {
        page_ = factory(pageContext_, tabHost_);
    }
    if (page_) {
        tabHost_->layout()->addWidget(page_);
        page_->show();
        if (animated) {
            Animations::fadeIn(page_, kTabFadeMs);
        }
    }
}

void ServerPanelV2View::selectTab(int tab)
{
    // Any tab number other than ConnectTab counts as SettingTab, so selectTab(7) selects Setting;
    // choosing the tab already selected returns before any rebuild.
    const int selected = tab == ConnectTab ? ConnectTab : SettingTab;
    if (selected == selectedTab_) {
        return;
    }
    selectedTab_ = selected;
    connectButton_->setSelected(selected == ConnectTab);
    settingButton_->setSelected(selected == SettingTab);
    // Outside the signed-in state only the buttons change; the page of the new tab is then built
    // by showContent at the next sign-in.
    if (content_->currentWidget() == signedIn_ && deps_.account.isLoggedIn.get()) {
        rebuildPage(true);
    }
}

void ServerPanelV2View::showConnectTab()
{
    selectTab(ConnectTab);
}

void ServerPanelV2View::showSettingTab()
{
    selectTab(SettingTab);
    // Runs even when Setting was already selected and selectTab returned early, so each click
    // re-reads the flags.
    refreshPermissionStatus();
}

void ServerPanelV2View::refreshPermissionStatus()
{
    isAccessibilityAuthorized.set(deps_.permissions.isGranted(PermissionPort::Kind::Accessibility));
    isScreenCaptureAuthorized.set(deps_.permissions.isGranted(PermissionPort::Kind::ScreenCapture));
}

void ServerPanelV2View::requestAccessibilityPermission()
{
    // When the request does not report a grant, the window comes forward and the accessibility
    // settings open; the flags are re-read either way.
    if (!deps_.permissions.request(PermissionPort::Kind::Accessibility)) {
        call(deps_.bringForward);
        deps_.permissions.openSettings(PermissionPort::Kind::Accessibility);
    }
    refreshPermissionStatus();
}

void ServerPanelV2View::requestScreenCapturePermission()
{
    // Here the request's result is ignored: the re-read flag decides, so a grant given at the
    // prompt skips opening the settings.
    deps_.permissions.request(PermissionPort::Kind::ScreenCapture);
    refreshPermissionStatus();
    if (isScreenCaptureAuthorized.get()) {
        return;
    }
    call(deps_.bringForward);
    deps_.permissions.openSettings(PermissionPort::Kind::ScreenCapture);
}

void ServerPanelV2View::handleLogout()
{
    // While the updater works, logout only raises the quit confirmation card, and the tab stays as
    // it is.
    if (deps_.update.isBusy()) {
        deps_.update.showQuitConfirm.set(true);
        return;
    }
    call(deps_.logout);
    showConnectTab();
}

void ServerPanelV2View::presentAlert(const AlertQueue::Alert& alert)
{
    // Only when push reports that this alert should show now does it open; otherwise it waits for
    // alertDismissed to reach it.
    if (alertQueue_.push(alert)) {
        showCurrentAlert();
    }
}

void ServerPanelV2View::showCurrentAlert()
{
    const AlertQueue::Alert* alert = alertQueue_.current();
    if (!alert) {
        return;
    }
    alertDialog_->setContent(alert->title, alert->message);
    // A hidden window is brought forward first, so the alert does not open over an invisible
    // window.
    if (!window()->isVisible()) {
        call(deps_.bringForward);
    }
    // open() shows the dialog window-modal without blocking; its finished signal then leads to
    // alertDismissed.
    alertDialog_->open();
}

void ServerPanelV2View::alertDismissed()
{
    // Every way out of the alert (its button, Escape, the window's close button) counts as its button.
    if (alertQueue_.dismiss()) {
        // A true result from dismiss asks the application to quit and shows none of the alerts
        // still queued.
        call(deps_.terminate);
        return;
    }
    if (!alertQueue_.isEmpty()) {
        // The next alert opens on a later event-loop turn, after the finished signal of the
        // previous one has returned.
        QTimer::singleShot(0, this, [this] { showCurrentAlert(); });
    }
}

void ServerPanelV2View::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing restarts the update check; every showing re-reads the permission
    // flags.
    if (!appeared_) {
        appeared_ = true;
        call(deps_.restartUpdateCheck);
    }
    refreshPermissionStatus();
}

void ServerPanelV2View::restackOverlays()
{
    // Later cards stay above earlier ones, whatever order they were shown in.
    for (QWidget* overlay : overlays_) {
        overlay->raise();
    }
}

void ServerPanelV2View::keyPressEvent(QKeyEvent* event)
{
    // A key the focused widget left alone comes up here. Return and Enter press a focused button; held
    // down, they press it once.
    const bool confirm = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Dropping the keypad modifier lets the keypad's Enter act like Return, while any other
    // modifier, such as Shift+Return, passes the key on.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    // The focused button must lie inside this view and be visible and enabled; otherwise the base
    // class gets the key.
    if (confirm && modifiers == Qt::NoModifier && button && isAncestorOf(button) && button->isVisible()
        && button->isEnabled()) {
        event->accept();
        // Repeats are still accepted so they go no further, but only the first press clicks.
        if (!event->isAutoRepeat()) {
            button->click();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void ServerPanelV2View::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Each card is kept the view's full size, so it covers the whole content, sidebar included.
    for (QWidget* overlay : overlays_) {
        overlay->setGeometry(rect());
    }
}

} // namespace tn
