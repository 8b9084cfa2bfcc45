/*
 * Draws a button as one asset symbol centred in a square of symbolSize, in the given colour, at
 * 0.6 alpha while held down, and ringed in the highlight colour when showsFocusRing() says so.
 */
#include "ui/symbol_button.h"

#include "ui/assets.h"

#include <QPainter>

namespace tn {

SymbolButton::SymbolButton(const QString& symbol, int symbolSize, QColor color, QWidget* parent)
    : HoverButton(parent)
    , symbol_(symbol)
    , symbolSize_(symbolSize)
    , color_(color)
{
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor ink = color_;
    if (isDown()) {
        ink.setAlphaF(0.6f);
    }
    // For example, a 40 × 30 button with size 20 draws its symbol at x 10, y 5.
    const QRectF area((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    Assets::paint(symbol_, p, area, ink);
    if (showsFocusRing()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(area.adjusted(-2, -2, 2, 2));
    }
}

} // namespace tn
