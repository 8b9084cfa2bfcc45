#include "ui/home/home_tab.h"

#include "ui/drop/drop_feedback_view.h"
#include "ui/home/page_dots.h"
#include "ui/home/status_pill.h"
#include "ui/home/tips_carousel.h"
#include "ui/kit/animations.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <utility>

namespace tn {

namespace {
// The card's plate keeps this far from the page's edges.
constexpr int kCardInsetX = 24;
constexpr int kCardInsetY = 20;
// The message HUD sits just above the dots.
constexpr int kHudBottom = 66;
} // namespace

HomeTab::HomeTab(Dependencies deps, QWidget* parent)
    : QWidget(parent)
    , deps_(std::move(deps))
    , model_(deps_.scheduler, deps_.config.carousel)
    , drop_({deps_.dropGate, deps_.center, deps_.scheduler,
             [this](const QString& text) { toast_->showMessage(text); }, deps_.config.drop})
    , pill_(new StatusPill(this))
    , carousel_(new TipsCarousel(model_, this))
    , dots_(new PageDots(this))
    , card_(new DropFeedbackView(DropFeedbackView::cardLook, this))
    , cardFade_(new QVariantAnimation(this))
    , toast_(new MessageToast(this, kHudBottom, deps_.config.toast))
{
    setAcceptDrops(true);
    setAutoFillBackground(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 38);
    column->setSpacing(0);
    column->addWidget(pill_, 0, Qt::AlignHCenter);
    column->addSpacing(20 + 40);
    column->addWidget(carousel_, 1);
    column->addSpacing(20);
    column->addWidget(dots_, 0, Qt::AlignHCenter);

    card_->setPresence(0);
    card_->hide();

    cardFade_->setDuration(200);
    cardFade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(cardFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        card_->setPresence(v.toReal());
    });
    connect(cardFade_, &QVariantAnimation::finished, this, [this] {
        if (card_->presence() <= 0) {
            card_->hide();
        }
    });

    connect(carousel_, &TipsCarousel::positionChanged, this,
            [this] { dots_->setPages(model_.pageCount(), model_.currentPage()); });
    connect(dots_, &PageDots::dotClicked, this, [this](int page) { model_.goToPage(page); });
    connect(carousel_, &TipsCarousel::accessibilityHintClicked, this, [this] {
        if (deps_.onRequestAccessibilityPermission) {
            deps_.onRequestAccessibilityPermission();
        }
        refreshPermission();
    });

    subscriptions_.push_back(drop_.dropState.subscribeChanges(
        [this](const MiniPanelDisplayState& s) { showDropState(s); }));

    for (Observable<bool>* flag :
         {&deps_.isClientConnected, &deps_.gatewayConnected, &deps_.phoneOnline, &deps_.networkReachable}) {
        subscriptions_.push_back(flag->subscribeChanges([this](const bool&) { refreshLink(); }, Delivery::MainThread));
    }
    lanConnected_ = deps_.isClientConnected.get();
    connectedTips_ = !(lanConnected_ || deps_.gatewayConnected.get()); // differs, so the first refresh builds
    refreshLink();
    refreshPermission();
}

// Children go after the members: the card's fade stops before the card goes, and the carousel goes
// before the model it follows.
HomeTab::~HomeTab()
{
    Animations::halt(cardFade_);
    delete std::exchange(carousel_, nullptr);
}

bool HomeTab::isCardShown() const
{
    return card_->isVisible() && drop_.dropState.get() != MiniPanelDisplayState::waitingForDrop;
}

void HomeTab::refreshLink()
{
    const bool lan = deps_.isClientConnected.get();
    const bool gateway = deps_.gatewayConnected.get();
    pill_->setStatus(LinkStatus::of(deps_.networkReachable.get(), lan, gateway, deps_.phoneOnline.get()));

    const bool connected = lan || gateway;
    const bool pagesChanged = connected != connectedTips_;
    const bool lanChanged = lan != lanConnected_;
    if (pagesChanged) {
        connectedTips_ = connected;
        const QList<TipPage>& pages = TipPage::pagesFor(lan, gateway);
        carousel_->setPages(pages);
        model_.setPageCount(static_cast<int>(pages.size()));
    }
    // A new page set starts from its first page (the gateway connects just after launch and sign-in, and
    // the position of the first of three pages is the last of four), as does a change of the LAN link.
    if (pagesChanged || lanChanged) {
        model_.resetToFirstPage();
    }
    if (lanChanged) {
        lanConnected_ = lan;
        drop_.resetOnConnectionChange();
    }
    dots_->setPages(model_.pageCount(), model_.currentPage());
}

void HomeTab::refreshPermission()
{
    carousel_->setAccessibilityAuthorized(!deps_.isAccessibilityAuthorized || deps_.isAccessibilityAuthorized());
}

void HomeTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        refreshPermission();
        model_.appear();
    } else {
        model_.setOnScreen(true); // the window is back from minimized
    }
}

// Hidden with its window, or (spontaneously) minimized: nobody sees the turns, so none are made.
void HomeTab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    model_.setOnScreen(false);
}

void HomeTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void HomeTab::placeCard()
{
    const int m = DropFeedbackView::ShadowMargin;
    const QRect plate = rect().adjusted(kCardInsetX, kCardInsetY, -kCardInsetX, -kCardInsetY);
    card_->setGeometry(plate.adjusted(-m, -(m - 4), m, m + 4));
}

void HomeTab::showDropState(MiniPanelDisplayState state)
{
    const bool show = state != MiniPanelDisplayState::waitingForDrop;
    if (show) {
        // A card that is fading in or shown changes its face; a hidden one shows the new face at once.
        if (!card_->isVisible()) {
            card_->setState(state);
            placeCard();
            card_->show();
            card_->raise();
            toast_->raise();
        } else {
            card_->setState(state);
        }
    }
    const qreal to = show ? 1.0 : 0.0;
    if (!Animations::enabled()) {
        card_->setPresence(to);
        card_->setVisible(show);
        return;
    }
    cardFade_->stop();
    cardFade_->setStartValue(card_->presence());
    cardFade_->setEndValue(to);
    cardFade_->start();
}

void HomeTab::wheelEvent(QWheelEvent* event)
{
    if (const auto dx = wheelSwipeDelta(event->pixelDelta(), event->angleDelta())) {
        model_.swipe(*dx);
        event->accept();
        return;
    }
    event->ignore();
}

void HomeTab::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    drop_.updateHoverState(true);
}

void HomeTab::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void HomeTab::dragLeaveEvent(QDragLeaveEvent* event)
{
    drop_.updateHoverState(false);
    event->accept();
}

void HomeTab::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (drop_.handleDrop(mime->hasUrls(), mime->urls())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace tn
