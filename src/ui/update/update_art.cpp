/*
 * Draws a named vector image into a box: each drawing helper and branch works in a 20 × 20 design
 * box that Canvas maps onto the target box, and updateArtPixmap runs the same drawing on a
 * transparent pixmap at a given pixel ratio.
 */
#include "ui/update/update_art.h"

#include "ui/update/update_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace tn {

namespace {

// Draws in a 20 × 20 design box scaled into box.
class Canvas {
public:
    // The scale is set per axis, so a box that is not square stretches the image; save() here and
    // restore() in the destructor keep the translation and scale from outliving the Canvas.
    Canvas(QPainter& p, const QRectF& box) : p_(p)
    {
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing);
        p_.translate(box.topLeft());
        p_.scale(box.width() / 20.0, box.height() / 20.0);
    }
    ~Canvas() { p_.restore(); }
    QPainter* operator->() { return &p_; }

private:
    QPainter& p_;
};

QPen roundPen(const QColor& c, qreal width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A clockwise circular arrow: the ring open at the upper right, the head at its upper end.
void circularArrow(Canvas& c, const QColor& color)
{
    c->setPen(roundPen(color, 1.8));
    c->setBrush(Qt::NoBrush);
    constexpr qreal radius = 6.5;
    constexpr qreal headAngle = 60; // degrees, counter-clockwise from three o'clock
    // Qt arc angles are in sixteenths of a degree: the ring starts at 60° and runs 290°
    // counter-clockwise to 350°, leaving the 70° gap between 350° and 60° at the upper right.
    c->drawArc(QRectF(10 - radius, 10 - radius, 2 * radius, 2 * radius), int(headAngle * 16), 290 * 16);
    const qreal a = qDegreesToRadians(headAngle);
    const QPointF tip(10 + radius * std::cos(a), 10 - radius * std::sin(a));
    // Clockwise travel at the tip, in screen coordinates (y down).
    const qreal travel = std::atan2(std::cos(a), std::sin(a));
    constexpr qreal wing = 4.0;
    constexpr qreal spread = qDegreesToRadians(38.0);
    QPainterPath head;
    // Each wing starts 4 units back from the tip along the travel direction turned 38° one way or
    // the other, so the two strokes form a V that points into the gap.
    head.moveTo(tip - wing * QPointF(std::cos(travel + spread), std::sin(travel + spread)));
    head.lineTo(tip);
    head.lineTo(tip - wing * QPointF(std::cos(travel - spread), std::sin(travel - spread)));
    c->drawPath(head);
}

void disc(Canvas& c, const QColor& color)
{
    c->setPen(Qt::NoPen);
    c->setBrush(color);
    c->drawEllipse(QRectF(1, 1, 18, 18));
}

} // namespace

void paintUpdateArt(QPainter& painter, const QString& name, const QRectF& box, const QColor& tint)
{
    Canvas c(painter, box);
    // These three images ignore tint and use fixed colours.
    if (name == QLatin1String("vision_default") || name == QLatin1String("vision_check")) {
        circularArrow(c, name == QLatin1String("vision_check") ? UpdateStyle::blue() : QColor(110, 110, 115));
    } else if (name == QLatin1String("vision_download")) {
        disc(c, UpdateStyle::blue());
        c->setPen(roundPen(Qt::white, 1.8));
        c->drawLine(QPointF(10, 5.5), QPointF(10, 13));
        c->drawPolyline(QPolygonF({QPointF(6.5, 9.8), QPointF(10, 13.3), QPointF(13.5, 9.8)}));
        c->drawLine(QPointF(6, 15.2), QPointF(14, 15.2));
    } else if (name == QLatin1String("vision_down_failed")) {
        disc(c, UpdateStyle::red());
        c->setPen(roundPen(Qt::white, 2.0));
        c->drawLine(QPointF(10, 5.6), QPointF(10, 11.2));
        c->setPen(Qt::NoPen);
        c->setBrush(Qt::white);
        c->drawEllipse(QPointF(10, 14.4), 1.2, 1.2);
    } else if (name == QLatin1String("user-icon")) {
        // A disc with a person cut out of it. The shapes are combined at ten times the design size, so
        // their curves stay round after the combination flattens them.
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, 200, 200));
        QPainterPath person;
        person.addEllipse(QPointF(100, 76), 34, 34);
        QPainterPath shoulders;
        shoulders.addEllipse(QRectF(36, 120, 128, 110));
        // Clipping the person to the disc removes the part of the shoulders ellipse that reaches y
        // = 230, below the disc, so the subtraction leaves only the inner cut-out.
        person = person.united(shoulders).intersected(disc);
        c->scale(0.1, 0.1);
        c->setPen(Qt::NoPen);
        c->setBrush(tint.isValid() ? tint : QColor(0, 0, 0, 66));
        c->drawPath(disc.subtracted(person));
    } else if (name == QLatin1String("xmark")) {
        c->setPen(roundPen(tint.isValid() ? tint : QColor(0, 0, 0, 128), 2.0));
        c->drawLine(QPointF(5, 5), QPointF(15, 15));
        c->drawLine(QPointF(15, 5), QPointF(5, 15));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        triangle.moveTo(10, 2.2);
        triangle.lineTo(18.6, 17.2);
        triangle.lineTo(1.4, 17.2);
        triangle.closeSubpath();
        // A 2-unit pen with round joins in the fill colour rounds the triangle's corners and grows
        // it by 1 unit on each side.
        c->setPen(QPen(tint.isValid() ? tint : UpdateStyle::orange(), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        c->setBrush(tint.isValid() ? tint : UpdateStyle::orange());
        c->drawPath(triangle);
        c->setPen(roundPen(Qt::white, 1.9));
        c->drawLine(QPointF(10, 7.2), QPointF(10, 11.6));
        c->setPen(Qt::NoPen);
        c->setBrush(Qt::white);
        c->drawEllipse(QPointF(10, 14.6), 1.15, 1.15);
    }
}

QPixmap updateArtPixmap(const QString& name, QSize size, qreal devicePixelRatio, const QColor& tint)
{
    // The pixel size is the logical size times the ratio, for example 20 × 20 at 2.0 gives 40 ×
    // 40; with the ratio set on the pixmap, the painter still draws in logical units.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintUpdateArt(p, name, QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return pixmap;
}

} // namespace tn
