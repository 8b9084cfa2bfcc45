#include "ui/symbol_button.h"

#include "ui/assets.h"

#include <QPainter>

namespace tn {

SymbolButton::SymbolButton(const QString& symbol, int symbolSize, QColor color, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
    , symbolSize_(symbolSize)
    , color_(color)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor ink = color_;
    if (isDown()) {
        ink.setAlphaF(0.6f);
    }
    const QRectF area((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    Assets::paint(symbol_, p, area, ink);
    // A focus ring only when the focus came from the keyboard.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(area.adjusted(-2, -2, 2, 2));
    }
}

} // namespace tn
