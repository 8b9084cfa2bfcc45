#include "ui/home/tips_carousel.h"

#include "core/localize.h"
#include "ui/kit/animations.h"
#include "ui/kit/assets.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace tn {

namespace {

// A damped spring released from 0 towards 1, as a function of time in seconds.
qreal spring(qreal t, qreal response, qreal damping)
{
    const qreal omega = 2 * M_PI / response;
    if (damping >= 1) {
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    }
    const qreal decay = damping * omega;
    const qreal wd = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * t) * (std::cos(wd * t) + decay / wd * std::sin(wd * t));
}

// Easing curves take progress 0..1 over the animation's duration; these durations let each spring settle.
constexpr int kTurnMs = 600;
constexpr int kJumpMs = 750;
qreal turnCurve(qreal p)
{
    return p >= 1 ? 1 : spring(p * kTurnMs / 1000.0, 0.4, 0.8);
}
qreal jumpCurve(qreal p)
{
    return p >= 1 ? 1 : spring(p * kJumpMs / 1000.0, 0.5, 1.0);
}

// The picture in its frame: the secondary colour at 10 %, rounded 16.
class TipPicture : public QWidget {
public:
    TipPicture(QString image, QWidget* parent)
        : QWidget(parent)
        , image_(std::move(image))
    {
        setFixedSize(280, 150);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor frame = palette().color(QPalette::WindowText);
        frame.setAlphaF(0.5 * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(frame);
        p.drawRoundedRect(rect(), 16, 16);
        Assets::paint(image_, p, QRectF(rect()));
    }

private:
    QString image_;
};

} // namespace

TipPageView::TipPageView(const TipPage& page, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new TipPicture(QString::fromLatin1(page.image), this), 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* title = UiStyle::plainLabel(L(page.title), UiStyle::font(16), UiStyle::secondary(this), this);
    title->setWordWrap(true);
    column->addWidget(title);

    if (page.accessibilityHint) {
        column->addSpacing(16 + 4);
        auto* hint = new PlainButton(L("*该操作需要你授权辅助功能，前往授权>>"), UiStyle::font(12), {.text = UiStyle::red()}, this);
        hint->setCursor(Qt::PointingHandCursor);
        connect(hint, &QAbstractButton::clicked, this, &TipPageView::accessibilityHintClicked);
        column->addWidget(hint, 0, Qt::AlignHCenter);
        hint_ = hint;
    }
    if (page.note) {
        column->addSpacing(16 + 4);
        auto* note = UiStyle::plainLabel(L(page.note), UiStyle::font(12), UiStyle::red(), this);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    column->addStretch(1);
}

void TipPageView::setAccessibilityAuthorized(bool authorized)
{
    if (hint_) {
        hint_->setVisible(!authorized);
    }
}

TipsCarousel::TipsCarousel(CarouselModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , strip_(new QWidget(this))
    , motion_(new QVariantAnimation(this))
{
    connect(motion_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { strip_->move(qRound(v.toReal()), 0); });
    model_.onMoved = [this](CarouselMotion motion) { follow(motion); };
    watch(this);
    watch(strip_);
}

void TipsCarousel::watch(QWidget* widget)
{
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TipsCarousel::setPages(const QList<TipPage>& pages)
{
    qDeleteAll(pages_);
    pages_.clear();
    // Three copies, so a turn past either end always has a page to slide in.
    for (int copy = 0; copy < 3; ++copy) {
        for (const TipPage& page : pages) {
            auto* view = new TipPageView(page, strip_);
            view->setAccessibilityAuthorized(authorized_);
            connect(view, &TipPageView::accessibilityHintClicked, this, &TipsCarousel::accessibilityHintClicked);
            watch(view);
            view->show();
            pages_.append(view);
        }
    }
    layoutStrip();
}

void TipsCarousel::setAccessibilityAuthorized(bool authorized)
{
    authorized_ = authorized;
    for (TipPageView* page : pages_) {
        page->setAccessibilityAuthorized(authorized);
    }
}

qreal TipsCarousel::stripX() const
{
    return strip_->x();
}

void TipsCarousel::resizeEvent(QResizeEvent*)
{
    layoutStrip();
}

void TipsCarousel::layoutStrip()
{
    const int w = width();
    const int h = height();
    strip_->resize(std::max(1, w * static_cast<int>(pages_.size())), h);
    for (int i = 0; i < pages_.size(); ++i) {
        pages_[i]->setGeometry(i * w, 0, w, h);
    }
    motion_->stop();
    target_ = model_.stripOffset(w);
    shownIndex_ = model_.loopedIndex();
    strip_->move(qRound(target_), 0);
}

void TipsCarousel::follow(CarouselMotion motion)
{
    const qreal target = model_.stripOffset(width());
    const bool running = motion_->state() == QAbstractAnimation::Running;
    if (motion == CarouselMotion::none) {
        if (running && !model_.isDragActive() && model_.loopedIndex() != shownIndex_) {
            // The loop was kept: the same page sits n pages further on. Carry the glide along.
            const qreal delta = target - target_;
            motion_->setStartValue(motion_->startValue().toReal() + delta);
            motion_->setEndValue(motion_->endValue().toReal() + delta);
            strip_->move(qRound(strip_->x() + delta), 0);
        } else {
            motion_->stop();
            strip_->move(qRound(target), 0);
        }
    } else if (!Animations::enabled()) {
        motion_->stop();
        strip_->move(qRound(target), 0);
    } else {
        const bool jump = motion == CarouselMotion::jump;
        motion_->stop();
        QEasingCurve curve;
        curve.setCustomType(jump ? jumpCurve : turnCurve);
        motion_->setEasingCurve(curve);
        motion_->setDuration(jump ? kJumpMs : kTurnMs);
        motion_->setStartValue(qreal(strip_->x()));
        motion_->setEndValue(target);
        motion_->start();
    }
    target_ = target;
    shownIndex_ = model_.loopedIndex();
    emit positionChanged();
}

bool TipsCarousel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            pressed_ = true;
            pressAt_ = e->globalPosition();
            pressedButton_ = qobject_cast<QAbstractButton*>(watched);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ && (e->buttons() & Qt::LeftButton)) {
            model_.dragMoved(e->globalPosition() - pressAt_);
            if (model_.isDragActive()) {
                if (pressedButton_) {
                    pressedButton_->setDown(false);
                }
                return true;
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ && e->button() == Qt::LeftButton) {
            pressed_ = false;
            if (model_.dragEnded(e->globalPosition() - pressAt_, width())) {
                // It was a drag: no click for the control it began on.
                if (pressedButton_) {
                    pressedButton_->setDown(false);
                }
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tn
