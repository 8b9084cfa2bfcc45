#include "ui/kit/symbol_button.h"

#include "ui/kit/assets.h"

#include <QPainter>

#include <algorithm>

namespace tn {

SymbolButton::SymbolButton(const QString& symbol, int symbolSize, QColor color, QWidget* parent)
    : HoverButton(parent)
    , symbol_(symbol)
    , symbolSize_(symbolSize)
    , color_(color)
{
}

void SymbolButton::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    update();
}

void SymbolButton::setRotation(qreal degrees)
{
    rotation_ = degrees;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (isDown()) {
        p.setOpacity(0.6); // the whole drawing dims: images keep their own colours
    }
    const QRectF area((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    if (rotation_ != 0) {
        p.translate(area.center());
        p.rotate(rotation_);
        p.translate(-area.center());
    }
    Assets::paint(symbol_, p, area, color_);
    p.resetTransform();
    if (showsFocusRing()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        // A circle 2 px off the symbol, made smaller where the button leaves no room for it: a circle
        // past the button's edges would show only as four arcs.
        const qreal diameter = std::min({area.width() + 4, width() - 1.5, height() - 1.5});
        p.drawEllipse(area.center(), diameter / 2, diameter / 2);
    }
}

} // namespace tn
