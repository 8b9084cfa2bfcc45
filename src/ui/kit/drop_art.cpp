// The drop targets' pictures and the status pill's symbols, each drawn in the one colour it is given.
#include "ui/kit/asset_drawings.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace tn {

namespace {

// Drawn in a 24-unit box.
constexpr qreal kUnits = 24;

QPen roundPen(const QColor& color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A filled disc with a mark cut out of it, so the mark shows whatever lies below.
void discWithMark(QPainter& p, const QColor& color, const QPainterPath& mark, qreal markWidth)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(12, 12), 11, 11);
    QPainterPathStroker stroker;
    stroker.setWidth(markWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(disc.subtracted(stroker.createStroke(mark)));
}

void drawCheckDisc(QPainter& p, const QColor& color)
{
    QPainterPath check;
    check.moveTo(7, 12.3);
    check.lineTo(10.6, 15.8);
    check.lineTo(17.3, 8.9);
    discWithMark(p, color, check, 2.2);
}

void drawCrossDisc(QPainter& p, const QColor& color)
{
    QPainterPath cross;
    cross.moveTo(8.4, 8.4);
    cross.lineTo(15.6, 15.6);
    cross.moveTo(15.6, 8.4);
    cross.lineTo(8.4, 15.6);
    discWithMark(p, color, cross, 2.2);
}

void drawExclamationDisc(QPainter& p, const QColor& color)
{
    QPainterPath mark;
    mark.moveTo(12, 6.3);
    mark.lineTo(12, 13.2);
    // The dot: a stroke of no length is a round dot of the stroke's width.
    mark.moveTo(12, 17.3);
    mark.lineTo(12, 17.31);
    discWithMark(p, color, mark, 2.4);
}

// A tray with an arrow going into it: "drop here".
void drawVector(QPainter& p, const QColor& color)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(color, 2.05));
    QPainterPath tray;
    tray.moveTo(2.9, 13.4);
    tray.lineTo(2.9, 18.2);
    tray.quadTo(2.9, 20.9, 5.5, 20.9);
    tray.lineTo(18.5, 20.9);
    tray.quadTo(21.1, 20.9, 21.1, 18.2);
    tray.lineTo(21.1, 13.4);
    p.drawPath(tray);
    QPainterPath arrow;
    arrow.moveTo(12, 2.9);
    arrow.lineTo(12, 15.1);
    arrow.moveTo(7.7, 11);
    arrow.lineTo(12, 15.4);
    arrow.lineTo(16.3, 11);
    p.drawPath(arrow);
}

} // namespace

const AssetDrawings& dropTargetDrawings()
{
    static const AssetDrawings table = {
        {QStringLiteral("Vector"), {{kUnits, kUnits}, true, drawVector}},
        {QStringLiteral("send_success"), {{kUnits, kUnits}, true, drawCheckDisc}},
        {QStringLiteral("send_failed"), {{kUnits, kUnits}, true, drawCrossDisc}},
        {QStringLiteral("exclamationmark.circle.fill"), {{kUnits, kUnits}, true, drawExclamationDisc}},
        {QStringLiteral("checkmark.circle.fill"), {{kUnits, kUnits}, true, drawCheckDisc}},
    };
    return table;
}

} // namespace tn
