#include "ui/update/update_cards.h"

#include "core/localize.h"
#include "ui/kit/asset_view.h"
#include "ui/kit/assets.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"
#include "ui/update/changelog_view.h"
#include "updater/changelog_text.h"
#include "updater/update_download_center.h"
#include "updater/update_presentation.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tn {

namespace {

constexpr int kUpdateCardWidth = 280;
constexpr int kFailureCardWidth = 240;
constexpr int kQuitCardWidth = 260;
constexpr int kChangelogMaxHeight = 160;
constexpr int kChangelogBarWidth = 6;

QString objectNameOf(UpdateCardOverlay::Kind kind)
{
    switch (kind) {
    case UpdateCardOverlay::Kind::ForceUpdate: return QStringLiteral("forceUpdateCard");
    case UpdateCardOverlay::Kind::OptionalUpdate: return QStringLiteral("optionalUpdateCard");
    case UpdateCardOverlay::Kind::QuitConfirm: return QStringLiteral("quitConfirmCard");
    case UpdateCardOverlay::Kind::DownloadFailed: break;
    }
    return QStringLiteral("downloadFailedCard");
}

} // namespace

UpdateCardOverlay::UpdateCardOverlay(Kind kind, UpdateCards& cards, QWidget* parent)
    : DimmingLayer(parent)
    , kind_(kind)
    , cards_(cards)
{
    if (kind != Kind::ForceUpdate) {
        // Every card but the forced one has a way to cancel: Escape takes it, and a tap on the dimmed
        // area too, except on the quit card (the user's own question, answered by its buttons).
        const auto dismiss = [this] { cards_.dismissUpdateCard(flag()); };
        setEscapeAction(dismiss);
        if (kind != Kind::QuitConfirm) {
            setTapAction(dismiss);
        }
    }
    UpdateDownloadCenter& c = cards.center();
    const auto refresh = [this](const auto&) {
        if (isVisible()) {
            rebuild();
        }
    };
    subscriptions_.push_back(c.isDownloading.subscribeChanges(refresh));
    subscriptions_.push_back(c.isInstalling.subscribeChanges(refresh));
    subscriptions_.push_back(c.downloadProgress.subscribeChanges(refresh));
    subscriptions_.push_back(c.unsizedDownloadBytes.subscribeChanges(refresh));
    // A new offer or failure while the card is shown brings it up to date; a card opened again by a new
    // check shows its changelog from the start.
    subscriptions_.push_back(flag().subscribeChanges([this](const bool& shown) {
        if (shown && isVisible()) {
            rebuild();
        }
        if (shown && card()) {
            if (auto* scroll = card()->findChild<QScrollArea*>(QStringLiteral("changelogScroll"))) {
                scroll->verticalScrollBar()->setValue(0);
            }
        }
    }));
    // Built when first shown: a card that never shows costs nothing.
}

Observable<bool>& UpdateCardOverlay::flag() const
{
    return flagOf(cards_.center(), kind_);
}

Observable<bool>& UpdateCardOverlay::flagOf(UpdateDownloadCenter& center, Kind kind)
{
    switch (kind) {
    case Kind::ForceUpdate: return center.showForceUpdate;
    case Kind::OptionalUpdate: return center.showOptionalUpdate;
    case Kind::QuitConfirm: return center.showQuitConfirm;
    case Kind::DownloadFailed: break;
    }
    return center.showDownloadFailed;
}

void UpdateCardOverlay::showEvent(QShowEvent* event)
{
    DimmingLayer::showEvent(event); // first: it notes where the focus was before the card takes it
    rebuild();
}

UpdateCardOverlay::Content UpdateCardOverlay::currentContent() const
{
    const UpdateDownloadCenter& c = cards_.center();
    Content content;
    switch (kind_) {
    case Kind::ForceUpdate:
    case Kind::OptionalUpdate:
        content.version = c.pendingVersion;
        content.changelog = c.pendingChangelog;
        break;
    case Kind::DownloadFailed:
        content.failure = c.lastFailure;
        content.failureDetail = c.lastFailureDetail;
        content.forced = isOfferRefusal(c.lastFailure) && c.pendingForceUpdate;
        break;
    case Kind::QuitConfirm: content.installing = c.isInstalling.get(); break;
    }
    return content;
}

void UpdateCardOverlay::rebuild()
{
    const Content content = currentContent();
    if (card() && built_ == content) {
        refreshButtons();
        return;
    }
    if (PopupCard* old = card()) {
        old->hide();
        old->deleteLater(); // a button of it may be the one being clicked
    }
    mainButton_ = nullptr;
    otherButton_ = nullptr;
    built_ = content;
    PopupCard* built = nullptr;
    switch (kind_) {
    case Kind::ForceUpdate:
    case Kind::OptionalUpdate: built = buildUpdateCard(); break;
    case Kind::DownloadFailed: built = buildFailureCard(); break;
    case Kind::QuitConfirm: built = buildQuitCard(); break;
    }
    built->setObjectName(objectNameOf(kind_));
    setCard(built);
    refreshButtons();
    focusCard(); // while shown, the focus stays on the card that replaced the old one
}

void UpdateCardOverlay::refreshButtons()
{
    UpdateDownloadCenter& c = cards_.center();
    const bool busy = c.isBusy();
    if (mainButton_) {
        const QString title = kind_ == Kind::ForceUpdate ? L("立即更新") : L("下载");
        mainButton_->setText(updateButtonLabel(c.isInstalling.get(), c.downloadProgress.get(), title, c.unsizedDownloadBytes.get()));
        mainButton_->setEnabled(!busy);
    }
    if (otherButton_) {
        // "取消" of the optional card waits while busy; "重新下载" only while the package on disk is
        // being installed (nothing may download over it).
        otherButton_->setEnabled(kind_ == Kind::DownloadFailed ? !c.isInstalling.get() : !busy);
    }
}

PopupCard* UpdateCardOverlay::buildUpdateCard()
{
    UpdateDownloadCenter& c = cards_.center();
    auto* built = new PopupCard(kUpdateCardWidth);

    built->content()->addWidget(new AssetView(QString::fromLatin1(Assets::AppIcon), QSize(64, 64), {}, built), 0,
                                Qt::AlignHCenter);

    QVBoxLayout* texts = built->addTextStack();
    built->addText(texts, L("发现新版本"), 16, UiStyle::Semibold, UiStyle::primary(built));
    if (kind_ == Kind::ForceUpdate) {
        built->addText(texts, L("需要更新到最新版本才可继续使用！"), 13, QFont::Normal, UiStyle::secondary(built));
    }
    built->addText(texts, Lf("版本 v%@", c.pendingVersion), 13, QFont::Normal, UiStyle::secondary(built));
    if (!c.pendingChangelog.isEmpty()) {
        addChangelog(built, texts);
    }

    mainButton_ = primaryButtonLabel(QString());
    if (kind_ == Kind::ForceUpdate) {
        // The forced card cannot be closed, but the application can always be quit from it.
        auto* quit = secondaryButtonLabel(L("退出"));
        connect(mainButton_, &QAbstractButton::clicked, this, [this] { cards_.updateNowAction(); });
        connect(quit, &QAbstractButton::clicked, this, [this] { cards_.quitAction(); });
        built->addButtonStack({mainButton_, quit});
    } else {
        otherButton_ = secondaryButtonLabel(L("取消"));
        connect(mainButton_, &QAbstractButton::clicked, this, [this] { cards_.downloadOptionalUpdateAction(); });
        connect(otherButton_, &QAbstractButton::clicked, this, [this] { cards_.dismissUpdateCard(flag()); });
        built->addButtonStack({mainButton_, otherButton_});
    }
    return built;
}

PopupCard* UpdateCardOverlay::buildFailureCard()
{
    const UpdateDownloadCenter& c = cards_.center();
    const UpdateFailureText text = c.lastFailureText();
    if (isOfferRefusal(c.lastFailure)) {
        // Another try would be refused the same way: the next check brings a new offer. A forced update
        // that cannot be installed leaves the window usable, and quitting within reach.
        auto* ok = secondaryButtonLabel(L("知道了"));
        connect(ok, &QAbstractButton::clicked, this, [this] { cards_.dismissUpdateCard(flag()); });
        QList<QAbstractButton*> buttons{ok};
        if (built_ && built_->forced) {
            auto* quit = secondaryButtonLabel(L("退出"));
            connect(quit, &QAbstractButton::clicked, this, [this] { cards_.quitAction(); });
            buttons << quit;
        }
        return makeFailurePopupCard(text.title, text.message, buttons, kFailureCardWidth);
    }
    auto* retry = primaryButtonLabel(L("重新下载"));
    auto* cancel = secondaryButtonLabel(L("取消"));
    connect(retry, &QAbstractButton::clicked, this, [this] { cards_.retryDownloadAction(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { cards_.dismissUpdateCard(flag()); });
    otherButton_ = retry;
    return makeFailurePopupCard(text.title, text.message, {retry, cancel}, kFailureCardWidth);
}

PopupCard* UpdateCardOverlay::buildQuitCard()
{
    auto* built = new PopupCard(kQuitCardWidth);
    QVBoxLayout* texts = built->addTextStack();
    built->addText(texts, L("是否退出应用"), 16, UiStyle::Semibold, UiStyle::primary(built));
    PlainButton* stay = nullptr;
    PlainButton* quit = nullptr;
    if (cards_.center().isInstalling.get()) {
        // The installer cannot be stopped halfway: the application quits once it has ended.
        built->addText(texts, L("正在安装更新，确认后应用将在安装完成后退出，不再自动打开"), 13, QFont::Normal,
                       UiStyle::secondary(built));
        stay = primaryButtonLabel(L("取消"));
        quit = dangerButtonLabel(L("安装完成后退出"));
    } else {
        built->addText(texts, L("确认退出会取消本次下载"), 13, QFont::Normal, UiStyle::secondary(built));
        stay = primaryButtonLabel(L("继续下载"));
        quit = dangerButtonLabel(L("确认退出并取消下载"));
    }
    connect(stay, &QAbstractButton::clicked, this, [this] { cards_.dismissUpdateCard(flag()); });
    connect(quit, &QAbstractButton::clicked, this, [this] { cards_.quitAndCancelDownloadAction(); });
    built->addButtonStack({stay, quit});
    return built;
}

void UpdateCardOverlay::addChangelog(PopupCard* card, QVBoxLayout* texts)
{
    auto* block = new QVBoxLayout();
    block->setSpacing(4);
    block->setContentsMargins(4, 4, 4, 0);
    card->addText(block, L("更新内容"), 12, UiStyle::Semibold, UiStyle::primary(card));

    auto* text = new ChangelogView(changelogHtml(cards_.center().pendingChangelog), UiStyle::font(12),
                                   UiStyle::secondary(card), UiStyle::blue());
    text->setObjectName(QStringLiteral("changelogText"));

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("changelogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card shows through; the scroll bar is a thin overlay-style bar.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 64); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                                                  .arg(kChangelogBarWidth));
    // As tall as the text, at most 160 px; a longer text scrolls. The text is laid out at the width it
    // will have beside the scroll bar first, and the scroll area gets its final size before the text, so
    // that a long text is laid out once.
    const int width = kUpdateCardWidth - 2 * 20 - 2 * 4;
    const int natural = text->heightForWidth(width - kChangelogBarWidth);
    if (natural > kChangelogMaxHeight) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFixedSize(width, kChangelogMaxHeight);
        // The viewport's size too: until it is shown the scroll area would ask the text for its height
        // at the viewport's first, narrower width, and a wrapped long text costs a layout per width.
        scroll->viewport()->resize(width - kChangelogBarWidth, kChangelogMaxHeight);
    } else {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedSize(width, text->heightForWidth(width));
        scroll->viewport()->resize(scroll->size());
    }
    scroll->setWidget(text);
    block->addWidget(scroll);
    texts->addLayout(block);
}

UpdateCards::UpdateCards(Dependencies deps, QObject* parent)
    : QObject(parent)
    , deps_(std::move(deps))
{
    for (Kind kind : {Kind::ForceUpdate, Kind::OptionalUpdate, Kind::QuitConfirm, Kind::DownloadFailed}) {
        subscriptions_.push_back(UpdateCardOverlay::flagOf(deps_.center, kind).subscribeChanges([this](const bool&) {
            updateShown();
        }));
    }
    updateShown();
}

UpdateCards::~UpdateCards() = default;

void UpdateCards::updateShown()
{
    bool taken = false;
    for (Kind kind : {Kind::QuitConfirm, Kind::DownloadFailed, Kind::ForceUpdate, Kind::OptionalUpdate}) {
        const bool show = !taken && UpdateCardOverlay::flagOf(deps_.center, kind).get();
        taken = taken || show;
        Observable<bool>& shownFlag = shown(kind);
        if (shownFlag.get() != show) {
            shownFlag.set(show);
        }
    }
}

UpdateCardOverlay* UpdateCards::makeOverlay(Kind kind, QWidget* parent)
{
    auto* overlay = new UpdateCardOverlay(kind, *this, parent);
    overlay->hide();
    return overlay;
}

void UpdateCards::attach(QWidget* host)
{
    for (Kind kind : {Kind::ForceUpdate, Kind::OptionalUpdate, Kind::QuitConfirm, Kind::DownloadFailed}) {
        UpdateCardOverlay* overlay = makeOverlay(kind, host);
        attached_.emplace_back(overlay);
        QPointer<UpdateCardOverlay> guarded(overlay);
        subscriptions_.push_back(shown(kind).subscribe([guarded](const bool& show) {
            if (guarded) {
                guarded->setVisible(show);
                if (show) {
                    guarded->raise();
                }
            }
        }));
    }
}

UpdateCardOverlay* UpdateCards::overlay(Kind kind) const
{
    for (const auto& o : attached_) {
        if (o && o->kind() == kind) {
            return o;
        }
    }
    return nullptr;
}

void UpdateCards::startPendingDownload()
{
    UpdateDownloadCenter& c = deps_.center;
    c.showDownloadFailed.set(false);
    // A failure opens the failure card by itself; a success ends in the application's quit.
    c.startDownload(c.pendingDownloadUrl, c.pendingMd5, c.pendingPackageSize, {});
}

void UpdateCards::updateNowAction()
{
    if (deps_.center.downloadProgress.get()) {
        return;
    }
    startPendingDownload();
}

void UpdateCards::downloadOptionalUpdateAction()
{
    deps_.center.showOptionalUpdate.set(false);
    updateNowAction();
}

void UpdateCards::retryDownloadAction()
{
    if (deps_.center.isDownloading.get() || deps_.center.isInstalling.get()) {
        return;
    }
    startPendingDownload();
}

void UpdateCards::quitAndCancelDownloadAction()
{
    if (deps_.center.stopForQuit()) {
        quitAction();
    }
}

void UpdateCards::quitAction()
{
    if (deps_.terminate) {
        deps_.terminate();
    }
}

void UpdateCards::dismissUpdateCard(Observable<bool>& flag)
{
    flag.set(false);
}

} // namespace tn
