#include "ui/kit/plain_button.h"

#include <QPainter>

namespace tn {

PlainButton::PlainButton(const QString& text, const QFont& font, Look look, QWidget* parent)
    : HoverButton(parent)
    , look_(look)
{
    setText(text);
    setFont(font);
    setAccessibleName(text);
}

QSize PlainButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 8};
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look_.fill.alpha() > 0 || look_.border.alpha() > 0) {
        p.setPen(look_.border.alpha() > 0 ? QPen(look_.border, 1.0) : Qt::NoPen);
        p.setBrush(look_.fill);
        p.drawRoundedRect(box, look_.radius, look_.radius);
    }
    if (isEnabled() && (isDown() || isHovered())) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, isDown() ? 26 : 10));
        p.drawRoundedRect(box, look_.radius, look_.radius);
    }
    if (showsFocusRing()) {
        QColor ring = palette().color(QPalette::Highlight);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), look_.radius, look_.radius);
    }
    QColor ink = look_.text;
    if (!isEnabled()) {
        ink.setAlphaF(static_cast<float>(look_.disabledTextAlpha));
    }
    p.setPen(ink);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace tn
