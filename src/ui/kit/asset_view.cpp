/*
 * Paints one named image or symbol from Assets over the whole widget, aspect fit and centred. A
 * new name or colour schedules a repaint, and mouse events pass through to whatever lies beneath.
 */
#include "ui/kit/asset_view.h"

#include "ui/kit/assets.h"

#include <QPainter>

namespace tn {

AssetView::AssetView(const QString& name, QSize size, QColor color, QWidget* parent)
    : QWidget(parent)
    , name_(name)
    , color_(color)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AssetView::setName(const QString& name)
{
    name_ = name;
    update();
}

void AssetView::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void AssetView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Assets::paint(name_, p, QRectF(rect()), color_);
}

} // namespace tn
