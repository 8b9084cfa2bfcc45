#include "ui/update/update_cards.h"

#include "core/localize.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_style.h"
#include "updater/changelog_text.h"
#include "updater/update_download_center.h"
#include "updater/update_presentation.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace tn {

namespace {

constexpr int kUpdateCardWidth = 280;
constexpr int kFailureCardWidth = 240;
constexpr int kQuitCardWidth = 260;
constexpr int kChangelogMaxHeight = 160;

// Links of the changelog open in the browser, and only web addresses.
void openWebLink(const QString& link)
{
    const QUrl url(link);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace

UpdateCards::UpdateCards(QWidget* host, Dependencies deps)
    : QObject(host)
    , host_(host)
    , deps_(std::move(deps))
{
    UpdateDownloadCenter& c = deps_.center;
    const auto refreshNow = [this](const auto&) { refresh(); };
    for (Observable<bool>* flag : {&c.showForceUpdate, &c.showOptionalUpdate, &c.showQuitConfirm, &c.showDownloadFailed,
                                   &c.isDownloading, &c.isInstalling}) {
        subscriptions_.push_back(flag->subscribeChanges(refreshNow));
    }
    subscriptions_.push_back(c.downloadProgress.subscribeChanges(refreshNow));
    refresh();
}

UpdateCards::~UpdateCards() = default;

void UpdateCards::refresh()
{
    if (!host_) {
        return;
    }
    UpdateDownloadCenter& c = deps_.center;
    // A new offer while its card is shown brings the card up to date.
    if (c.pendingVersion != shownVersion_ || c.pendingChangelog != shownChangelog_) {
        shownVersion_ = c.pendingVersion;
        shownChangelog_ = c.pendingChangelog;
        for (Overlay* o : {&forced_, &optional_}) {
            if (o->layer) {
                o->layer->deleteLater();
                o->layer = nullptr;
            }
        }
    }
    const std::pair<Overlay*, Kind> order[] = {{&forced_, Kind::Forced},
                                               {&optional_, Kind::Optional},
                                               {&quit_, Kind::QuitConfirm},
                                               {&failed_, Kind::DownloadFailed}};
    for (const auto& [overlay, kind] : order) {
        Observable<bool>& flag = kind == Kind::Forced     ? c.showForceUpdate
                                 : kind == Kind::Optional ? c.showOptionalUpdate
                                 : kind == Kind::QuitConfirm ? c.showQuitConfirm
                                                             : c.showDownloadFailed;
        if (!flag.get()) {
            if (overlay->layer) {
                overlay->layer->hide();
                overlay->layer->deleteLater(); // a button of it may be the one being clicked
                overlay->layer = nullptr;
            }
            continue;
        }
        if (!overlay->layer) {
            rebuild(*overlay, kind);
        }
        overlay->layer->raise(); // in this order: the last shown lies on top
    }
    const bool busy = c.isBusy();
    for (const auto& [o, title] : {std::pair{&forced_, L("立即更新")}, std::pair{&optional_, L("下载")}}) {
        if (o->layer && o->mainButton) {
            o->mainButton->setText(updateButtonLabel(c.isInstalling.get(), c.downloadProgress.get(), title));
            o->mainButton->setEnabled(!busy);
        }
        if (o->layer && o->otherButton) {
            o->otherButton->setEnabled(!busy);
        }
    }
    if (failed_.layer && failed_.otherButton) {
        // The package on disk is being installed: nothing may download over it.
        failed_.otherButton->setEnabled(!c.isInstalling.get());
    }
}

void UpdateCards::rebuild(Overlay& overlay, Kind kind)
{
    overlay.mainButton = nullptr;
    overlay.otherButton = nullptr;
    auto* layer = new DimmingLayer(host_);
    PopupCard* card = nullptr;
    switch (kind) {
    case Kind::Forced:
    case Kind::Optional:
        card = updateCard(overlay, kind);
        if (kind == Kind::Optional) {
            layer->setTapAction([this] { dismissUpdateCard(deps_.center.showOptionalUpdate); });
        }
        break;
    case Kind::DownloadFailed: {
        auto* retry = new PillButton(L("重新下载"), PillButton::Role::Primary);
        auto* cancel = new PillButton(L("取消"), PillButton::Role::Secondary);
        connect(retry, &QAbstractButton::clicked, this, [this] { retryDownloadAction(); });
        connect(cancel, &QAbstractButton::clicked, this, [this] { dismissUpdateCard(deps_.center.showDownloadFailed); });
        card = makeFailurePopupCard(L("下载失败"), {retry, cancel}, kFailureCardWidth);
        overlay.otherButton = retry;
        layer->setTapAction([this] { dismissUpdateCard(deps_.center.showDownloadFailed); });
        break;
    }
    case Kind::QuitConfirm: {
        card = new PopupCard(kQuitCardWidth);
        const QPalette palette = card->palette();
        QVBoxLayout* texts = card->addTextStack();
        texts->addWidget(UpdateStyle::label(L("是否退出应用"), 16, UpdateStyle::Semibold, UpdateStyle::primaryText(palette), card));
        texts->addWidget(UpdateStyle::label(L("确认退出会取消本次下载"), 13, QFont::Normal, UpdateStyle::secondaryText(palette), card));
        auto* stay = new PillButton(L("继续下载"), PillButton::Role::Primary);
        auto* quit = new PillButton(L("确认退出并取消下载"), PillButton::Role::Danger);
        connect(stay, &QAbstractButton::clicked, this, [this] { dismissUpdateCard(deps_.center.showQuitConfirm); });
        connect(quit, &QAbstractButton::clicked, this, [this] { quitAndCancelDownloadAction(); });
        card->addButtonStack({stay, quit});
        break;
    }
    }
    card->setObjectName(kind == Kind::Forced        ? QStringLiteral("forceUpdateCard")
                        : kind == Kind::Optional    ? QStringLiteral("optionalUpdateCard")
                        : kind == Kind::QuitConfirm ? QStringLiteral("quitConfirmCard")
                                                    : QStringLiteral("downloadFailedCard"));
    layer->setCard(card);
    layer->show();
    overlay.layer = layer;
}

PopupCard* UpdateCards::updateCard(Overlay& overlay, Kind kind)
{
    UpdateDownloadCenter& c = deps_.center;
    auto* card = new PopupCard(kUpdateCardWidth);
    const QPalette palette = card->palette();

    auto* icon = new QLabel(card);
    icon->setFixedSize(64, 64);
    icon->setAlignment(Qt::AlignCenter);
    const qreal dpr = host_ ? host_->devicePixelRatioF() : qApp->devicePixelRatio();
    QPixmap picture = deps_.appIcon ? deps_.appIcon(64, dpr) : QPixmap();
    if (picture.isNull()) {
        picture = QApplication::windowIcon().pixmap(QSize(64, 64), dpr);
    }
    icon->setPixmap(picture);
    card->content()->addWidget(icon, 0, Qt::AlignHCenter);

    QVBoxLayout* texts = card->addTextStack();
    texts->addWidget(UpdateStyle::label(L("发现新版本"), 16, UpdateStyle::Semibold, UpdateStyle::primaryText(palette), card));
    if (kind == Kind::Forced) {
        texts->addWidget(UpdateStyle::label(L("需要更新到最新版本才可继续使用！"), 13, QFont::Normal,
                                            UpdateStyle::secondaryText(palette), card));
    }
    texts->addWidget(UpdateStyle::label(Lf("版本 v%@", c.pendingVersion), 13, QFont::Normal, UpdateStyle::secondaryText(palette), card));
    if (!c.pendingChangelog.isEmpty()) {
        addChangelog(card, texts);
    }

    overlay.mainButton = new PillButton(QString(), PillButton::Role::Primary);
    if (kind == Kind::Forced) {
        connect(overlay.mainButton, &QAbstractButton::clicked, this, [this] { updateNowAction(); });
        card->addButtonStack({overlay.mainButton});
    } else {
        overlay.otherButton = new PillButton(L("取消"), PillButton::Role::Secondary);
        connect(overlay.mainButton, &QAbstractButton::clicked, this, [this] { downloadOptionalUpdateAction(); });
        connect(overlay.otherButton, &QAbstractButton::clicked, this,
                [this] { dismissUpdateCard(deps_.center.showOptionalUpdate); });
        card->addButtonStack({overlay.mainButton, overlay.otherButton});
    }
    return card;
}

void UpdateCards::addChangelog(PopupCard* card, QVBoxLayout* texts)
{
    const QPalette palette = card->palette();
    auto* block = new QVBoxLayout();
    block->setSpacing(4);
    block->setContentsMargins(4, 4, 4, 0);
    block->addWidget(UpdateStyle::label(L("更新内容"), 12, UpdateStyle::Semibold, UpdateStyle::primaryText(palette), card));

    auto* text = new QLabel();
    text->setObjectName(QStringLiteral("changelogText"));
    text->setTextFormat(Qt::RichText);
    text->setText(QStringLiteral("<div style=\"white-space: pre-wrap\">") + changelogHtml(deps_.center.pendingChangelog)
                  + QStringLiteral("</div>"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setFont(UpdateStyle::font(12));
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    text->setOpenExternalLinks(false);
    connect(text, &QLabel::linkActivated, text, [](const QString& link) { openWebLink(link); });
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, UpdateStyle::secondaryText(palette));
    textPalette.setColor(QPalette::Link, UpdateStyle::blue());
    text->setPalette(textPalette);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("changelogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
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
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 64); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    scroll->setWidget(text);
    // As tall as the text, at most 160 px; a longer text scrolls.
    const int width = kUpdateCardWidth - 2 * 20 - 2 * 4;
    const int natural = text->heightForWidth(width);
    if (natural > kChangelogMaxHeight) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFixedHeight(kChangelogMaxHeight);
    } else {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(natural);
    }
    block->addWidget(scroll);
    texts->addLayout(block);
}

void UpdateCards::startPendingDownload()
{
    UpdateDownloadCenter& c = deps_.center;
    c.showDownloadFailed.set(false);
    QPointer<UpdateCards> self(this);
    c.startDownload(c.pendingDownloadUrl, c.pendingMd5, c.pendingPackageSize, [self](bool success) {
        if (self) {
            self->onUpdateDownloadResult(success);
        }
    });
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
    UpdateDownloadCenter& c = deps_.center;
    c.showQuitConfirm.set(false);
    c.cancelDownload();
    if (c.isInstalling.get()) {
        // The installer cannot be stopped halfway; the application quits as soon as it has ended.
        c.quitWhenInstallationEnds();
        return;
    }
    if (deps_.terminate) {
        deps_.terminate();
    }
}

void UpdateCards::dismissUpdateCard(Observable<bool>& flag)
{
    flag.set(false);
}

void UpdateCards::onUpdateDownloadResult(bool success)
{
    if (!success) {
        deps_.center.showDownloadFailed.set(true);
    }
}

} // namespace tn
