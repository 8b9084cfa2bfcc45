/*
 * Builds the page of the settings tab and keeps its version row in step with the update center.
 * The constructor lays out a scrolling column: the profile row, a divider, the version row and a
 * stretch. It subscribes to the center's observables, so that each change runs refreshRow, which
 * recomputes what the row shows through versionCheckState. The row's button calls
 * versionButtonAction, which starts a download, opens the center's failure card or runs
 * checkVersion; the check's answer sets state_ and the popup flags. The flags feed refreshPopup,
 * which rebuilds a DimmingLayer over popupHost, and refreshPopupVisibility hides that layer while
 * one of the center's own cards is up.
 */
#include "ui/settings/settings_tab_view.h"

#include "core/app_logger.h"
#include "core/localize.h"
#include "ui/kit/asset_view.h"
#include "ui/kit/assets.h"
#include "ui/kit/avatar_view.h"
#include "ui/kit/image_loader.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"
#include "ui/settings/permission_banner.h"
#include "ui/settings/version_row.h"
#include "ui/update/popup_card.h"
#include "updater/log_categories.h"
#include "updater/update_download_center.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tn {

namespace {

// The width shared by both popup cards.
constexpr int kPopupWidth = 240;

} // namespace

SettingsTabV2View::SettingsTabV2View(Dependencies deps, QWidget* parent)
    : QWidget(parent)
    , deps_(std::move(deps))
    , imageLoader_(new ImageLoader({}, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the page's buttons only: a frameless scroll area would hold the focus unseen.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, and horizontal scrolling is off, so a long
    // nickname is elided and the banner text wraps instead of widening the page.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setBackgroundRole(QPalette::Window);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setBackgroundRole(QPalette::Window);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    column_->addWidget(buildProfileRow());
    // The profile row is at index 0 and this divider layout at index 1; setAccessibilityAuthorized
    // relies on this order.
    auto* dividerBox = new QHBoxLayout();
    dividerBox->setContentsMargins(24, 0, 24, 0);
    dividerBox->addWidget(UiStyle::divider(Qt::Horizontal, content));
    column_->addLayout(dividerBox);

    // Index 2 of the column: the permission section, while Accessibility is missing.
    versionRow_ = new VersionRow(deps_.currentVersion, content);
    auto* rowBox = new QHBoxLayout();
    rowBox->setContentsMargins(48, 20, 48, 32);
    rowBox->addWidget(versionRow_);
    column_->addLayout(rowBox);
    // The trailing stretch keeps the rows at the top when the page is taller than its content.
    column_->addStretch();
    scroll->setWidget(content);
    connect(versionRow_, &VersionRow::buttonClicked, this, &SettingsTabV2View::versionButtonAction);

    UpdateDownloadCenter& c = deps_.center;
    // These are the center values that refreshRow reads; the subscriptions are held in
    // subscriptions_ for as long as the page lives.
    subscriptions_.push_back(c.isInstalling.subscribeChanges([this](const bool&) { refreshRow(); }));
    subscriptions_.push_back(c.downloadProgress.subscribeChanges([this](const std::optional<double>&) { refreshRow(); }));
    subscriptions_.push_back(c.unsizedDownloadBytes.subscribeChanges([this](const std::optional<qint64>&) { refreshRow(); }));
    subscriptions_.push_back(c.offerFailure.subscribeChanges([this](const std::optional<UpdateFailure>&) { refreshRow(); }));
    subscriptions_.push_back(c.standingOffer.subscribeChanges([this](const std::optional<UpdatePackage>&) { refreshRow(); }));
    // The main window's update cards lie over the whole window: while one is shown, a popup of this page
    // waits under it rather than dimming the window twice.
    for (Observable<bool>* card : {&c.showForceUpdate, &c.showOptionalUpdate, &c.showQuitConfirm, &c.showDownloadFailed}) {
        subscriptions_.push_back(card->subscribeChanges([this](const bool&) { refreshPopupVisibility(); }));
    }
    // The first refresh shows whatever the center already holds from before the page was built.
    refreshRow();
}

SettingsTabV2View::~SettingsTabV2View()
{
    // With a popupHost the layer is a child of the host, so it would outlive the page; with the
    // page as its parent, Qt deletes it as a child. The QPointer is null if the layer is already
    // gone.
    if (popup_ && popup_->parentWidget() != this) {
        delete popup_.data(); // it lies over the window, not inside the page
    }
}

QWidget* SettingsTabV2View::buildProfileRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    avatar_ = new AvatarView(44, QStringLiteral("user-icon"), imageLoader_, row);
    layout->addWidget(avatar_, 0, Qt::AlignVCenter);
    nickname_ = UiStyle::plainLabel(QStringLiteral("Username"), UiStyle::font(16), UiStyle::primary(row), row);
    nickname_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    nickname_->setMinimumWidth(40);
    // An Ignored horizontal policy keeps a long nickname from widening the row; setProfile elides
    // the text instead.
    nickname_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(nickname_, 1, Qt::AlignVCenter);
    auto* logout = new PlainButton(L("退出登录"), UiStyle::font(14), {UiStyle::red(), Qt::white, UiStyle::grey(0.85), 6}, row);
    logout->setObjectName(QStringLiteral("logoutButton"));
    // 16 px of padding on each side of the text, at a fixed 32 px height.
    logout->setFixedSize(logout->fontMetrics().horizontalAdvance(logout->text()) + 32, 32);
    connect(logout, &QAbstractButton::clicked, this, [this] {
        if (deps_.onLogout) {
            deps_.onLogout();
        }
    });
    layout->addWidget(logout, 0, Qt::AlignVCenter);
    return row;
}

void SettingsTabV2View::setProfile(const QString& nickname, const QString& avatarURL)
{
    // The nickname as the service gave it, plain text; "Username" (not translated) when there is none.
    const QString shown = nickname.isEmpty() ? QStringLiteral("Username") : nickname;
    // The text is elided to the label's width but never to less than 240 px: a label still 100 px
    // wide before its first layout elides at 240.
    nickname_->setText(nickname_->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(nickname_->width(), 240)));
    nickname_->setToolTip(nickname.isEmpty() ? QString() : nickname);
    avatar_->setAddress(avatarURL);
}

void SettingsTabV2View::followInputs(Observable<QString>& nickname, Observable<QString>& avatarURL,
                                     Observable<bool>& isAccessibilityAuthorized)
{
    // The lambda ignores its argument and reads both values, so a change of either one sets both.
    // It holds references, so the observables must outlive the page's subscriptions.
    const auto profile = [this, &nickname, &avatarURL](const QString&) { setProfile(nickname.get(), avatarURL.get()); };
    subscriptions_.push_back(nickname.subscribe(profile));
    subscriptions_.push_back(avatarURL.subscribeChanges(profile));
    subscriptions_.push_back(isAccessibilityAuthorized.subscribe([this](const bool& granted) { setAccessibilityAuthorized(granted); }));
}

QString SettingsTabV2View::shownNickname() const
{
    return nickname_->text();
}

bool SettingsTabV2View::showsAvatarImage() const
{
    return avatar_->showsImage();
}

void SettingsTabV2View::setAccessibilityAuthorized(bool authorized)
{
    // Unauthorized twice in a row while a section exists returns here, so a banner the user closed
    // is not built again. A change to authorized removes the section; a change to unauthorized
    // builds a new one.
    if (authorized == isAccessibilityAuthorized_ && (authorized || permissionSection_)) {
        return; // the same input again: a closed banner stays closed
    }
    isAccessibilityAuthorized_ = authorized;
    if (permissionSection_) {
        permissionSection_->hide();
        // Hiding at once removes it from view; the deletion waits for the event loop. banner_ is
        // cleared too, so permissionBanner() returns null.
        permissionSection_->deleteLater();
        permissionSection_ = nullptr;
        banner_ = nullptr;
    }
    if (authorized) {
        return;
    }
    permissionSection_ = new QWidget(column_->parentWidget());
    auto* section = new QVBoxLayout(permissionSection_);
    section->setContentsMargins(24, 16, 24, 0);
    section->setSpacing(8);
    // The banner has no parent yet; addWidget below places it in the section.
    banner_ = new PermissionBannerV2(L("检测到辅助功能权限未开启，将不能正常使用剪贴板同步功能。"), [this] {
        if (deps_.onRequestAccessibilityPermission) {
            deps_.onRequestAccessibilityPermission();
        }
    });
    section->addWidget(banner_);
    // Index 2 puts the section after the profile row and the divider, and before the version row's
    // box.
    column_->insertWidget(2, permissionSection_);
}

void SettingsTabV2View::setState(VersionCheckState state)
{
    state_ = std::move(state);
    refreshRow();
}

VersionCheckState SettingsTabV2View::versionCheckState() const
{
    const UpdateDownloadCenter& c = deps_.center;
    // A running check comes first, so the spinner shows even while the center holds a failure or
    // an offer.
    if (state_.kind == VersionCheckState::checking) {
        return state_;
    }
    // What the center holds, whenever it came: before the page was built too.
    if (const std::optional<UpdateFailure> failure = c.offerFailure.get()) {
        // The failure is built from the center's pending package fields, not from standingOffer.
        return VersionCheckState::makeDownloadFailed({c.pendingVersion, c.pendingDownloadUrl, c.pendingMd5, c.pendingPackageSize},
                                                     *failure);
    }
    if (const std::optional<UpdatePackage> offer = c.standingOffer.get()) {
        return VersionCheckState::makeHasUpdate(*offer);
    }
    // Otherwise the page's own state: idle, or hasUpdate from its own check.
    return state_;
}

void SettingsTabV2View::refreshRow()
{
    const UpdateDownloadCenter& c = deps_.center;
    versionRow_->setCheckState(versionCheckState());
    // The installing flag and the progress choose which page of the row is shown.
    versionRow_->setUpdaterState(c.isInstalling.get(), c.downloadProgress.get(), c.unsizedDownloadBytes.get());
}

void SettingsTabV2View::versionButtonAction()
{
    const VersionCheckState shown = versionCheckState();
    switch (shown.kind) {
    case VersionCheckState::hasUpdate: startDownload(shown.package); break;
    case VersionCheckState::downloadFailed:
        if (isOfferRefusal(shown.failure)) {
            // Nothing of that offer can be downloaded: ask again (the answer shows the card again, or
            // brings an offer that can be).
            checkVersion();
        } else {
            // The main window's failure card: the same card, whichever way the download was started.
            deps_.center.showDownloadFailed.set(true);
        }
        break;
    case VersionCheckState::idle: checkVersion(); break;
    // Nothing to do; while a check runs, the row keeps its button disabled.
    case VersionCheckState::checking: break;
    }
}

void SettingsTabV2View::checkVersion()
{
    // Going to checking first makes the row spin and turns further clicks into no-ops until the
    // answer comes.
    setState(VersionCheckState::makeChecking());
    // The answer may arrive after the page is gone, so every access to the page goes through self.
    // The center's calls still run when self is null, so the center always learns the answer.
    QPointer<SettingsTabV2View> self(this);
    UpdateDownloadCenter* center = &deps_.center;
    center->requestCheck(QStringLiteral("resp "), [self, center](Result<PCUpgradeCheckResponse> answer) {
        if (!answer.ok()) {
            logWarn(LogCategory::Upgrade, QStringLiteral("pc_upgrade/check 失败：") + answer.error().description);
            if (self) {
                self->setState(VersionCheckState::makeIdle());
                // A failed check raises the check-failed popup and leaves the latest-version flag
                // as it was.
                self->showPopupFlags(true, self->showLatestVersionPopup_);
            }
            return;
        }
        const PCUpgradeCheckResponse& a = answer.value();
        if (a.hasUpdate) {
            if (self) {
                // The page state is set first; after offerUpdate, the center's standingOffer keeps
                // the row on the offer.
                self->setState(VersionCheckState::makeHasUpdate({a.version, a.downloadUrl, a.packageMd5, a.packageSize}));
            }
            center->offerUpdate(a);
            return;
        }
        center->noUpdateOffered();
        if (self) {
            self->setState(VersionCheckState::makeIdle());
            // No update raises the latest-version popup and keeps any check-failed flag.
            self->showPopupFlags(self->showCheckFailedPopup_, true);
        }
    });
}

void SettingsTabV2View::startDownload(const UpdatePackage& package)
{
    // A failure shows in the row through the update center, which also opens its card.
    QPointer<SettingsTabV2View> self(this);
    deps_.center.startDownload(package.downloadUrl, package.md5, package.packageSize, [self](bool success) {
        // Only a success resets the page to idle; a failure reaches the row through the center.
        if (self && success) {
            self->setState(VersionCheckState::makeIdle());
        }
    });
}

SettingsTabV2View::Popup SettingsTabV2View::shownPopup() const
{
    // When both flags are set, check-failed is shown first.
    if (showCheckFailedPopup_) {
        return Popup::CheckFailed;
    }
    if (showLatestVersionPopup_) {
        return Popup::LatestVersion;
    }
    return Popup::None;
}

void SettingsTabV2View::showPopupFlags(bool checkFailed, bool latest)
{
    showCheckFailedPopup_ = checkFailed;
    showLatestVersionPopup_ = latest;
    refreshPopup();
}

void SettingsTabV2View::refreshPopup()
{
    const Popup wanted = shownPopup();
    // Nothing is rebuilt when the wanted popup is already built. If the layer was deleted
    // elsewhere, popup_ is null and it is rebuilt.
    if (wanted == builtPopup_ && (popup_ || wanted == Popup::None)) {
        return;
    }
    if (popup_) {
        popup_->hide();
        popup_->deleteLater(); // a button of it may be the one being clicked
        popup_ = nullptr;
    }
    builtPopup_ = wanted;
    if (wanted == Popup::None) {
        return;
    }
    // Over the whole window (the sidebar too), centred on it, like the main window's update cards.
    auto* layer = new DimmingLayer(deps_.popupHost ? deps_.popupHost : this);
    PopupCard* card = nullptr;
    // closeFlag clears only its own popup's flag, and showPopupFlags then calls refreshPopup
    // again. With both flags set, cancelling CheckFailed gives (false, true), so LatestVersion is
    // built next.
    const auto closeFlag = [this, wanted] {
        showPopupFlags(wanted == Popup::CheckFailed ? false : showCheckFailedPopup_,
                       wanted == Popup::LatestVersion ? false : showLatestVersionPopup_);
    };
    switch (wanted) {
    case Popup::CheckFailed: {
        auto* retry = primaryButtonLabel(L("重试"));
        auto* cancel = secondaryButtonLabel(L("取消"));
        // The flag is cleared before the new check, so the popup leaves while the check runs; if
        // the check fails again, the flag is set again.
        connect(retry, &QAbstractButton::clicked, this, [this, closeFlag] {
            closeFlag();
            checkVersion();
        });
        connect(cancel, &QAbstractButton::clicked, this, closeFlag);
        card = makeFailurePopupCard(L("检测失败"), L("无法连接服务器，请稍后重试"), {retry, cancel}, kPopupWidth);
        card->setObjectName(QStringLiteral("checkFailedPopup"));
        break;
    }
    case Popup::LatestVersion: {
        card = new PopupCard(kPopupWidth);
        card->setObjectName(QStringLiteral("latestVersionPopup"));
        card->content()->addWidget(new AssetView(QString::fromLatin1(Assets::AppIcon), QSize(64, 64), {}, card), 0,
                                   Qt::AlignHCenter);
        QVBoxLayout* texts = card->addTextStack();
        card->addText(texts, L("已是最新版本"), 16, UiStyle::Semibold, UiStyle::primary(card));
        card->addText(texts, Lf("当前已是最新版本 v%@", deps_.currentVersion), 13, QFont::Normal, UiStyle::secondary(card));
        auto* ok = secondaryButtonLabel(L("知道了"));
        connect(ok, &QAbstractButton::clicked, this, closeFlag);
        card->addButtonStack({ok});
        break;
    }
    case Popup::None: break;
    }
    // Tapping the dimmed area and pressing Escape close the popup the same way its buttons do.
    layer->setTapAction(closeFlag);
    layer->setEscapeAction(closeFlag);
    layer->setCard(card);
    popup_ = layer;
    // A new layer starts hidden if one of the main window's cards is already up.
    refreshPopupVisibility();
}

void SettingsTabV2View::refreshPopupVisibility()
{
    if (!popup_) {
        return;
    }
    const UpdateDownloadCenter& c = deps_.center;
    const bool underCard = c.showForceUpdate.get() || c.showOptionalUpdate.get() || c.showQuitConfirm.get()
        || c.showDownloadFailed.get();
    popup_->setVisible(!underCard);
    if (!underCard) {
        // raise keeps the layer above the host's other children, including ones created after it.
        popup_->raise();
    }
}

} // namespace tn

