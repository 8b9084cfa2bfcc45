#include "ui/kit/plain_button.h"

#include <QPainter>

#include <algorithm>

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
        // On a strong fill (the blue buttons) the highlight colour would barely differ from it: the ring
        // is white there, inset so the fill shows around it; elsewhere it is the highlight colour.
        const bool strongFill = look_.fill.alphaF() > 0.5f
            && 0.2126 * look_.fill.redF() + 0.7152 * look_.fill.greenF() + 0.0722 * look_.fill.blueF() < 0.6;
        // Centred on whole pixels (the box is inset by half a pixel), so the 2 px ring covers whole
        // pixels and is crisp at 1x as well as 2x.
        const qreal inset = strongFill ? 3.5 : 0.5;
        p.setPen(QPen(strongFill ? QColor(Qt::white) : palette().color(QPalette::Highlight), 2.0));
        p.setBrush(Qt::NoBrush);
        const qreal radius = look_.radius > 0 ? std::max<qreal>(look_.radius - inset, 1.0) : 0.0;
        p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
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
