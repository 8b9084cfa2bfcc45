#include "ui/kit/animations.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace tn {

namespace {
bool animationsOn = true;
} // namespace

bool Animations::enabled()
{
    return animationsOn;
}

void Animations::setEnabled(bool on)
{
    animationsOn = on;
}

void Animations::halt(QAbstractAnimation* animation)
{
    if (!animation) {
        return;
    }
    QObject::disconnect(animation, nullptr, nullptr, nullptr);
    animation->stop();
}

void Animations::fadeIn(QWidget* widget, int ms)
{
    if (!widget) {
        return;
    }
    if (!animationsOn || ms <= 0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The effect goes when the fade ends: an opacity effect renders its widget through an offscreen
    // buffer, which would blur text at fractional scales.
    // Queued: removing the effect deletes the animation, which must not happen inside its own signal.
    QObject::connect(
        animation, &QPropertyAnimation::finished, widget,
        [widget, effect] {
            if (widget->graphicsEffect() == effect) {
                widget->setGraphicsEffect(nullptr);
            }
        },
        Qt::QueuedConnection);
    animation->start();
}

} // namespace tn
