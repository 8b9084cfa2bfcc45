/*
 * Shows a short text capsule over its host. showMessage sizes and places it, fades the opacity up
 * and starts a single-shot dwell timer. When that timer fires, the toast fades out over twice the
 * fade time and hides once the opacity reaches zero. An event filter on the host places it again
 * when the host is resized while it is visible, and paintEvent draws the capsule and text at the
 * current opacity. A new message restarts both the fade and the timer, so the latest text gets the
 * full visible time.
 */
#include "ui/kit/message_toast.h"

#include "ui/kit/animations.h"
#include "ui/kit/ui_style.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace tn {

namespace {
constexpr int kPadX = 14;
constexpr int kPadY = 7;
constexpr int kSideRoom = 12; // from the host's edges
} // namespace

MessageToast::MessageToast(QWidget* host, int bottomMargin, Timing timing)
    : QWidget(host)
    , bottomMargin_(bottomMargin)
    , timing_(timing)
    , fade_(new QVariantAnimation(this))
    , dwell_(new QTimer(this))
{
    // Clicks and hovers pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    host->installEventFilter(this);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toReal();
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // This also runs when a fade-in ends, with opacity at 1, where the toast must stay.
        if (opacity_ <= 0) {
            hide();
        }
    });
    dwell_->setSingleShot(true);
    connect(dwell_, &QTimer::timeout, this, [this] {
        fade_->stop();
        if (!Animations::enabled()) {
            opacity_ = 0;
            hide();
            return;
        }
        // Starting from the current opacity keeps a fade that interrupts another from jumping;
        // fading out takes twice fadeMs, 320 ms by default.
        fade_->setStartValue(opacity_);
        fade_->setEndValue(0.0);
        fade_->setDuration(timing_.fadeMs * 2);
        fade_->start();
    });
}

QFont MessageToast::messageFont() const
{
    return UiStyle::font(12, QFont::Medium);
}

void MessageToast::showMessage(const QString& text)
{
    text_ = text;
    place();
    show();
    raise();
    fade_->stop();
    if (Animations::enabled()) {
        fade_->setStartValue(opacity_);
        fade_->setEndValue(1.0);
        fade_->setDuration(timing_.fadeMs);
        fade_->start();
    } else {
        opacity_ = 1;
        update();
    }
    dwell_->start(timing_.visibleMs);
}

bool MessageToast::isShowing() const
{
    return isVisible() && !text_.isEmpty();
}

void MessageToast::place()
{
    QWidget* host = parentWidget();
    const QFontMetrics metrics(messageFont());
    // On a 300 px host the text wraps at 300 - 24 - 28 = 248 px; on a tiny host it still gets 40
    // px.
    const int maxText = std::max(40, host->width() - 2 * kSideRoom - 2 * kPadX);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, maxText, 1000), Qt::AlignCenter | Qt::TextWordWrap, text_);
    const QSize size(bounds.width() + 2 * kPadX, bounds.height() + 2 * kPadY);
    // Centred horizontally, with the bottom edge bottomMargin_ above the host's bottom.
    setGeometry((host->width() - size.width()) / 2, host->height() - bottomMargin_ - size.height(), size.width(),
                size.height());
}

bool MessageToast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void MessageToast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // One line gives a full capsule with half the height as radius; the cap of 14 keeps a tall,
    // wrapped toast a rounded box.
    const qreal radius = std::min<qreal>(r.height() / 2, 14);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(QColor(28, 28, 30, 225));
    p.drawRoundedRect(r, radius, radius);
    p.setFont(messageFont());
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter | Qt::TextWordWrap, text_);
}

} // namespace tn
