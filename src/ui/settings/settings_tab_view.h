#pragma once

#include "core/observable.h"
#include "ui/update/popup_card.h"
#include "updater/update_presentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tn {

class AvatarView;
class ImageLoader;
class PermissionBannerV2;
class UpdateDownloadCenter;
class VersionRow;

// The page of the main window's "Setting" tab: who is signed in and the logout button, a warning while
// the Accessibility permission is missing, and the version row with its manual update check, download
// and two popups (check failed, latest version). The row shows the update center's state as it stands,
// whether it came before the page was built or while it is shown, and whichever way a download was
// started: the failure of the offer in hand (a download or installation that failed, or an offer that
// is not downloaded at all) until a download starts again or another offer arrives, else the offer in
// hand ("有新版本") until a check answers that there is none. The failure's card is the main window's
// failure card; the row's button opens it, or for an offer that cannot be downloaded, checks again.
// The popups lie over popupHost (the whole window). The main window builds the page anew each time
// the tab is selected, so its own state (a running check, the popups) starts over then; a check or
// download that ends after the page is gone still updates the update center. Main thread only.
class SettingsTabV2View : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        UpdateDownloadCenter& center;
        std::function<void()> onLogout;
        std::function<void()> onRequestAccessibilityPermission;
        QString currentVersion = currentAppVersion();
        // What the popups lie over (and dim): the main window's content, sidebar included. None: the page.
        QWidget* popupHost = nullptr;
    };

    explicit SettingsTabV2View(Dependencies deps, QWidget* parent = nullptr);
    ~SettingsTabV2View() override;

    // The inputs the main window hands over whenever they change.
    void setProfile(const QString& nickname, const QString& avatarURL);
    void setAccessibilityAuthorized(bool authorized);
    // Takes the inputs from these values now and on every later change, for as long as the page lives.
    void followInputs(Observable<QString>& nickname, Observable<QString>& avatarURL, Observable<bool>& isAccessibilityAuthorized);

    // The manual check and the action of the row's button.
    void checkVersion();
    void versionButtonAction();

    enum class Popup { None, CheckFailed, LatestVersion };
    Popup shownPopup() const;
    // What the row shows: a running check; else the failure of the offer in hand, else that offer, as
    // the update center has them; else the page's check state.
    VersionCheckState versionCheckState() const;
    VersionRow* versionRow() const { return versionRow_; }
    PermissionBannerV2* permissionBanner() const { return banner_; }
    DimmingLayer* popupLayer() const { return popup_; }
    QString shownNickname() const;
    bool showsAvatarImage() const;

private:
    QWidget* buildProfileRow();
    void setState(VersionCheckState state);
    void startDownload(const UpdatePackage& package);
    void showPopupFlags(bool checkFailed, bool latest);
    void refreshPopup();
    void refreshPopupVisibility();
    void refreshRow();

    Dependencies deps_;
    VersionCheckState state_; // idle, checking or hasUpdate
    bool showCheckFailedPopup_ = false;
    bool showLatestVersionPopup_ = false;
    Popup builtPopup_ = Popup::None;

    QVBoxLayout* column_ = nullptr;
    QWidget* permissionSection_ = nullptr;
    PermissionBannerV2* banner_ = nullptr;
    bool isAccessibilityAuthorized_ = true;
    QLabel* nickname_ = nullptr;
    ImageLoader* imageLoader_ = nullptr; // the avatar's, owned by the page
    AvatarView* avatar_ = nullptr;
    VersionRow* versionRow_ = nullptr;
    QPointer<DimmingLayer> popup_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
