/*
 * Draws a twelve-spoke activity spinner whose darkest spoke moves one position every 80 ms while
 * the widget is shown. The timer runs only between show and hide, and never when animations are
 * off, which leaves a still frame.
 */
#include "ui/kit/spinner.h"

#include "ui/kit/animations.h"
#include "ui/kit/ui_style.h"

#include <QPainter>

namespace tn {

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMs = 80;
} // namespace

Spinner::Spinner(int side, QWidget* parent)
    : QWidget(parent)
    , side_(side)
{
    setFixedSize(side, side);
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // step_ runs from 0 to 11 and names the newest spoke.
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (Animations::enabled()) {
        timer_.start();
    }
}

void Spinner::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal radius = side_ / 2.0;
    const QColor ink = UiStyle::primary(this);
    for (int i = 0; i < kSpokes; ++i) {
        QColor c = ink;
        // The newest spoke is darkest; the others fade behind it.
        const int age = (step_ - i + kSpokes) % kSpokes;
        c.setAlphaF(float(1.0 - 0.75 * age / (kSpokes - 1)) * 0.8f);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        // The stroke is never thinner than 1.5 px; each spoke runs from 45% to 90% of the radius.
        p.setPen(QPen(c, std::max(1.5, side_ / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        p.restore();
    }
}

} // namespace tn
