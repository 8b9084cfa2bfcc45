#pragma once

#include "account/account_state.h"
#include "core/observable.h"
#include "lan/lan_link.h"
#include "ui/shell/alert_queue.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace tn {

class AlertDialog;
class LoginStateV2View;
class PermissionPort;
class ServiceAlerts;
class SidebarButtonV2;

// The updater's flags that a quit or a logout asks first: while a download or an installation runs,
// neither happens and the quit confirmation card opens instead.
struct UpdateBusyFlags {
    Observable<bool>& isDownloading;
    Observable<bool>& isInstalling;
    Observable<bool>& showQuitConfirm;

    bool isBusy() const { return isDownloading.get() || isInstalling.get(); }
};

// What a tab page gets from the main window: the window's permission flags and its actions.
struct PageContext {
    Observable<bool>& isAccessibilityAuthorized;
    Observable<bool>& isScreenCaptureAuthorized;
    std::function<void()> requestAccessibilityPermission;
    std::function<void()> requestScreenCapturePermission;
    std::function<void()> logout;
    // What a page's popups lie over: the window's whole content, sidebar included, like the update cards.
    QWidget* overlayHost = nullptr;
};

// Builds a tab page; the window owns it and builds a new one on every selection of its tab.
using PageFactory = std::function<QWidget*(PageContext& context, QWidget* parent)>;

// A card laid over the whole window (the update cards). The window creates it once, stacks it in the
// order given, keeps it the window's size and shows it while shownWhile is true (with no flag, the
// card shows and hides itself).
struct OverlaySlot {
    std::function<QWidget*(QWidget* parent)> make;
    Observable<bool>* shownWhile = nullptr;
};

// The main window's content: the sign-in page while nobody is signed in, else a sidebar with the
// "Connect" and "Setting" tabs beside the tab's page; the update cards over everything; the one alert
// through which the services' messages reach the user (queued, so none is lost); the privacy
// permission flags with the actions that request them; logout. Return and Enter press the focused
// button anywhere in it, as Space does. Main thread only.
class ServerPanelV2View : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        AccountState& account;
        Observable<LanLink::ServerState>& serverState;
        Observable<std::optional<QString>>& exportAlertMessage;
        Observable<bool>& isReachable;
        std::function<void()> fetchQRCode;
        std::function<void()> cancelQRCode;
        std::function<void()> logout;
        PermissionPort& permissions;
        UpdateBusyFlags update;
        PageFactory makeHomePage;
        PageFactory makeSettingsPage;
        std::vector<OverlaySlot> overlays; // bottom to top
        // Called when the view first comes on screen and after every change of the signed-in state.
        std::function<void()> restartUpdateCheck;
        // Asks the application to quit (through its quit gate).
        std::function<void()> terminate;
        // Brings the main window forward and the application to the front.
        std::function<void()> bringForward;
    };

    explicit ServerPanelV2View(Dependencies dependencies, QWidget* parent = nullptr);
    ~ServerPanelV2View() override;

    static constexpr int ConnectTab = 0;
    static constexpr int SettingTab = 1;

    void selectTab(int tab);
    void showConnectTab();
    void showSettingTab();
    void refreshPermissionStatus();
    void requestAccessibilityPermission();
    void requestScreenCapturePermission();
    // The settings page's logout: refused like a quit while the updater downloads or installs.
    void handleLogout();
    // Queues an alert; it shows when the ones before it are dismissed.
    void presentAlert(const AlertQueue::Alert& alert);

    Observable<bool> isAccessibilityAuthorized{true};
    Observable<bool> isScreenCaptureAuthorized{true};

    // What is shown (tests read it).
    int selectedTab() const { return selectedTab_; }
    bool showsSignIn() const;
    QWidget* currentPage() const { return page_; }
    LoginStateV2View* loginView() const { return login_; }
    AlertDialog* alertDialog() const { return alertDialog_; }
    const AlertQueue& alerts() const { return alertQueue_; }
    SidebarButtonV2* sidebarButton(int tab) const;
    const std::vector<QWidget*>& overlays() const { return overlays_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildSignedInLayout();
    void showContent(bool signedIn, bool animated);
    void rebuildPage(bool animated);
    void showCurrentAlert();
    void restackOverlays();
    void alertDismissed();

    Dependencies deps_;
    PageContext pageContext_;
    QStackedWidget* content_ = nullptr;
    LoginStateV2View* login_ = nullptr;
    QWidget* signedIn_ = nullptr;
    QWidget* tabHost_ = nullptr;
    QWidget* page_ = nullptr;
    SidebarButtonV2* connectButton_ = nullptr;
    SidebarButtonV2* settingButton_ = nullptr;
    int selectedTab_ = ConnectTab;
    std::vector<QWidget*> overlays_;
    AlertDialog* alertDialog_ = nullptr;
    AlertQueue alertQueue_;
    std::unique_ptr<ServiceAlerts> serviceAlerts_;
    bool lastLoggedIn_ = false;
    bool appeared_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
