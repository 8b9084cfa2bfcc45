/*
 * The sign-in page. The constructor builds a header and a white area holding a stack of two cards,
 * then subscribes to the account-state fields and to reachability with main-thread delivery. Every
 * change calls refresh, which redraws from all current values. showState passes those values to
 * SignInCardChoice::choose and applies its answer to three stacked widgets: cards_, box_ inside
 * the QR card, and scannedStatus_ inside the scanned card. refresh also moves keyboard focus when
 * the focused button disappears. hideEvent closes the info popover, which is a separate popup
 * window.
 */
#include "ui/signin/login_state_v2_view.h"

#include "core/localize.h"
#include "ui/kit/avatar_view.h"
#include "ui/kit/image_loader.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/spinner.h"
#include "ui/kit/symbol_button.h"
#include "ui/kit/ui_style.h"
#include "ui/signin/info_popover.h"
#include "ui/signin/qr_code_view.h"
#include "ui/signin/sign_in_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tn {

namespace {

constexpr int kHeaderHeight = 48;
constexpr int kBoxSide = 200;
constexpr int kAvatarSide = 88;
const QColor kGrey(0x8e, 0x8e, 0x93);  // the system's grey
const QColor kBlue(0x00, 0x7a, 0xff);  // the system's blue

} // namespace

LoginStateV2View::LoginStateV2View(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , deps_(std::move(dependencies))
    , imageLoader_(new ImageLoader({}, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(UiStyle::divider(Qt::Horizontal, this));

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("signInArea"));
    area->setAutoFillBackground(true);
    // autoFillBackground with a white Window colour keeps the card area white whatever the
    // window's palette is.
    QPalette white = area->palette();
    white.setColor(QPalette::Window, Qt::white);
    area->setPalette(white);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    cards_ = new QStackedWidget(area);
    cards_->addWidget(buildQRCard());
    cards_->addWidget(buildScannedCard());
    areaLayout->addWidget(cards_);
    layout->addWidget(area, 1);

    AccountState& s = deps_.state;
    // Ignores the delivered value and redraws from the whole state, so the order of notifications
    // does not matter. The generic parameter accepts each field's type.
    const auto later = [this](const auto&) { refresh(); };
    subscriptions_.push_back(s.qrCodePayload.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(s.qrTicketStatus.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(s.isExchangingToken.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(s.isFetchingQRCode.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(s.qrScannedAvatarURL.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(s.qrScannedNickname.subscribeChanges(later, Delivery::MainThread));
    subscriptions_.push_back(deps_.isReachable.subscribeChanges(later, Delivery::MainThread));
    // Draws the current state once the cards exist.
    refresh();
}

LoginStateV2View::~LoginStateV2View() = default;

QWidget* LoginStateV2View::buildHeader()
{
    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(76);
    auto* title = UiStyle::plainLabel(QStringLiteral("Orvik Pallinor"), UiStyle::font(15, QFont::DemiBold), UiStyle::primary(this), header);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title);
    row->addStretch(1);
    auto* info = new SymbolButton(QStringLiteral("info.circle"), 18, kBlue, header);
    info->setFixedSize(24, 24);
    info->setToolTip(L("扫码登录说明"));
    info->setAccessibleName(L("扫码登录说明"));
    row->addWidget(info);
    row->addSpacing(13); // 16 from the symbol's edge: the button is 3 px wider on each side
    infoButton_ = info;
    // The button is the popover's Qt parent and anchor, so the popover is destroyed with the
    // button.
    popover_ = new InfoPopover(info);
    connect(info, &QAbstractButton::clicked, popover_, &InfoPopover::toggle);
    return header;
}

QWidget* LoginStateV2View::buildQRCard()
{
    qrCard_ = new QWidget(this);
    auto* column = new QVBoxLayout(qrCard_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);

    box_ = new QStackedWidget(qrCard_);
    box_->setFixedSize(kBoxSide, kBoxSide);
    code_ = new QRCodeView(kBoxSide, box_);
    // The light grey rounded box that holds the refresh button where no code is shown.
    refreshBox_ = new QFrame(box_);
    refreshBox_->setObjectName(QStringLiteral("refreshBox"));
    // The selector targets this frame's object name, so the refresh button inside does not pick up
    // the rule.
    refreshBox_->setStyleSheet(QStringLiteral("#refreshBox { background: rgb(235, 235, 235); border-radius: 16px; }"));
    auto* boxLayout = new QVBoxLayout(refreshBox_);
    refresh_ = new PlainButton(L("刷新"), UiStyle::font(13), {Qt::black, Qt::transparent, Qt::transparent, 6}, refreshBox_);
    refresh_->setFixedSize(96, 32);
    boxLayout->addWidget(refresh_, 0, Qt::AlignCenter);
    // If fetchQRCode is empty, a click does nothing.
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (deps_.fetchQRCode) {
            deps_.fetchQRCode();
        }
    });
    box_->addWidget(code_);
    box_->addWidget(refreshBox_);
    column->addWidget(box_, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    column->addWidget(UiStyle::plainLabel(L("扫码登录Orvik Pallinor"), UiStyle::font(20), Qt::black, qrCard_), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return qrCard_;
}

QWidget* LoginStateV2View::buildScannedCard()
{
    scannedCard_ = new QWidget(this);
    auto* column = new QVBoxLayout(scannedCard_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    avatar_ = new AvatarView(kAvatarSide, 24, imageLoader_, scannedCard_);
    column->addWidget(avatar_, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    nickname_ = UiStyle::plainLabel(QString(), UiStyle::font(22, QFont::Medium), Qt::black, scannedCard_);
    // showState elides the nickname to this fixed width.
    nickname_->setFixedWidth(480);
    column->addWidget(nickname_, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    // Waiting for the phone's confirmation, or fetching the token: the two take the same room, so the
    // card stays in place when one follows the other.
    scannedStatus_ = new QStackedWidget(scannedCard_);
    waiting_ = new QWidget(scannedStatus_);
    auto* waitingColumn = new QVBoxLayout(waiting_);
    waitingColumn->setContentsMargins(0, 0, 0, 0);
    waitingColumn->setSpacing(0);
    waitingColumn->addWidget(UiStyle::plainLabel(L("请在App端确认登录"), UiStyle::font(14), kGrey, waiting_), 0, Qt::AlignHCenter);
    waitingColumn->addSpacing(16);
    cancel_ = new PlainButton(L("取消"), UiStyle::font(14), {Qt::black, Qt::white, UiStyle::grey(0.85), 6}, waiting_);
    cancel_->setFixedSize(120, 36);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (deps_.cancelQRCode) {
            deps_.cancelQRCode();
        }
    });
    waitingColumn->addWidget(cancel_, 0, Qt::AlignHCenter);
    waitingColumn->addSpacing(40);

    exchanging_ = new QWidget(scannedStatus_);
    auto* exchangingColumn = new QVBoxLayout(exchanging_);
    exchangingColumn->setContentsMargins(0, 0, 0, 0);
    exchangingColumn->setSpacing(0);
    exchangingColumn->addWidget(new Spinner(14, exchanging_), 0, Qt::AlignHCenter);
    exchangingColumn->addSpacing(8);
    exchangingColumn->addWidget(UiStyle::plainLabel(L("登录中..."), UiStyle::font(14), kGrey, exchanging_), 0, Qt::AlignHCenter);
    exchangingColumn->addStretch(1);

    scannedStatus_->addWidget(waiting_);
    scannedStatus_->addWidget(exchanging_);
    column->addWidget(scannedStatus_, 0, Qt::AlignHCenter);
    return scannedCard_;
}

void LoginStateV2View::hideEvent(QHideEvent* event)
{
    // A popup window of its own: it would stay on screen, pointing at nothing, and keep every key.
    popover_->close();
    QWidget::hideEvent(event);
}

QAbstractButton* LoginStateV2View::infoButton() const
{
    // infoButton_ holds the SymbolButton from buildHeader, whose clicked signal is connected as a
    // QAbstractButton signal, so this cast holds.
    return static_cast<QAbstractButton*>(infoButton_);
}

void LoginStateV2View::fetchQRCodeIfNeeded()
{
    // Once someone is signed in, no ticket is requested.
    if (!deps_.state.isLoggedIn.get() && deps_.fetchQRCode) {
        deps_.fetchQRCode();
    }
}

void LoginStateV2View::refresh()
{
    // Focus is read before showState, because switching cards can hide the focused button and move
    // focus elsewhere.
    QWidget* focused = window()->focusWidget();
    // Focus outside the cards, such as on the info button, is left where it is.
    const bool focusInCard = focused && cards_->isAncestorOf(focused);
    showState();
    if (focusInCard) {
        keepFocusInCard();
    }
}

void LoginStateV2View::keepFocusInCard()
{
    // The focused button may have gone with its card (取消 after a cancel, 刷新 once the code shows):
    // the card's button that shows now takes the focus, else the info button.
    QWidget* focused = window()->focusWidget();
    // A focused widget that is still shown, enabled and reachable by Tab keeps the focus.
    if (focused && focused->isVisible() && focused->isEnabled() && (focused->focusPolicy() & Qt::TabFocus)) {
        return;
    }
    // The first shown and enabled button wins. For example, a disabled refresh button on the QR
    // card, where cancel is hidden, sends the focus to the info button.
    for (QWidget* button : {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(cancel_), infoButton_}) {
        if (button->isVisible() && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void LoginStateV2View::showState()
{
    const AccountState& s = deps_.state;
    const std::optional<QString> payload = s.qrCodePayload.get();
    const QRTicketStatus status = s.qrTicketStatus.get();
    // When there is no payload, the code view is not touched and renders is false. A payload that
    // gives no code also makes renders false.
    const bool renders = payload && code_->setText(*payload);

    SignInCardChoice::Inputs in;
    in.hasPayload = payload.has_value();
    in.codeRenders = renders;
    in.scanned = status == QRTicketStatus::Scanned;
    in.confirmed = status == QRTicketStatus::Confirmed;
    in.exchanging = s.isExchangingToken.get();
    in.reachable = deps_.isReachable.get();
    in.fetching = s.isFetchingQRCode.get();
    const SignInCardChoice choice = SignInCardChoice::choose(in);

    if (choice.card == SignInCardChoice::Card::Scanned) {
        cards_->setCurrentWidget(scannedCard_);
        const QString nickname = s.qrScannedNickname.get();
        // An empty nickname shows the placeholder. A name wider than the 480 px label is cut at
        // the right with an ellipsis.
        nickname_->setText(nickname.isEmpty() ? QStringLiteral("UserName")
                                              : nickname_->fontMetrics().elidedText(nickname, Qt::ElideRight, nickname_->width()));
        avatar_->setAddress(s.qrScannedAvatarURL.get());
        scannedStatus_->setCurrentWidget(choice.exchanging ? exchanging_ : waiting_);
        return;
    }
    cards_->setCurrentWidget(qrCard_);
    // The avatar address is cleared whenever the QR card shows, so it holds a scanned user's
    // picture only while the scanned card is current.
    avatar_->setAddress(QString());
    if (choice.box == SignInCardChoice::Box::Code) {
        box_->setCurrentWidget(code_);
    } else {
        box_->setCurrentWidget(refreshBox_);
        // The label comes from the choice's key, passed to L as UTF-8 bytes, together with its
        // enabled state.
        refresh_->setText(L(choice.buttonKey.toUtf8().constData()));
        refresh_->setEnabled(choice.buttonEnabled);
    }
}

bool LoginStateV2View::showsScannedCard() const
{
    return cards_->currentWidget() == scannedCard_;
}

bool LoginStateV2View::showsCode() const
{
    // Returns false while the scanned card shows, even if box_ still holds the code view.
    return !showsScannedCard() && box_->currentWidget() == code_;
}

QString LoginStateV2View::nicknameText() const
{
    return nickname_->text();
}

bool LoginStateV2View::showsExchanging() const
{
    return showsScannedCard() && scannedStatus_->currentWidget() == exchanging_;
}

} // namespace tn
