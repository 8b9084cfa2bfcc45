/*
 * Draws the drop icons with QPainter into pixmaps instead of loading image files. drawerFor maps
 * each known name to a function that paints in a unit square. icon() scales the painter to the
 * requested side on a pixmap sized for the device pixel ratio, so one set of coordinates serves
 * every size; has() answers whether a name has a drawer. The disc icons are a filled circle with
 * their mark erased, so the mark is transparent instead of being painted in a second colour.
 */
#include "ui/drop_art.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tn {

namespace {

// Shapes are drawn in a unit square and scaled.
using Draw = void (*)(QPainter&, const QColor&);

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
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A radius of 0.46 around the centre leaves 0.04 of the square free on each side.
    p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    // Clear mode sets the covered pixels to fully transparent whatever the source is, so the pen's
    // colour does not matter, only its shape and width.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(Qt::black, markWidth));
    p.drawPath(mark);
    // Restored so that later drawing with the same painter blends normally again.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void drawCheckDisc(QPainter& p, const QColor& color)
{
    QPainterPath check;
    check.moveTo(0.29, 0.51);
    check.lineTo(0.44, 0.66);
    check.lineTo(0.72, 0.37);
    // The stroke width is in unit-square units: at a side of 48 the check is about 4.3 pixels
    // wide.
    discWithMark(p, color, check, 0.09);
}

void drawCrossDisc(QPainter& p, const QColor& color)
{
    QPainterPath cross;
    cross.moveTo(0.35, 0.35);
    cross.lineTo(0.65, 0.65);
    cross.moveTo(0.65, 0.35);
    cross.lineTo(0.35, 0.65);
    discWithMark(p, color, cross, 0.09);
}

void drawExclamationDisc(QPainter& p, const QColor& color)
{
    QPainterPath bar;
    bar.moveTo(0.5, 0.26);
    bar.lineTo(0.5, 0.55);
    discWithMark(p, color, bar, 0.1);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The dot is a filled disc rather than a stroke, so it is erased on its own after the bar.
    p.drawEllipse(QPointF(0.5, 0.72), 0.06, 0.06);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A tray with an arrow going into it: "drop here".
void drawVector(QPainter& p, const QColor& color)
{
    p.setBrush(Qt::NoBrush);
    // Like the mark widths, the pen width scales with the side because the painter is scaled.
    p.setPen(roundPen(color, 0.085));
    QPainterPath tray;
    tray.moveTo(0.12, 0.56);
    tray.lineTo(0.12, 0.76);
    tray.quadTo(0.12, 0.87, 0.23, 0.87);
    tray.lineTo(0.77, 0.87);
    tray.quadTo(0.88, 0.87, 0.88, 0.76);
    tray.lineTo(0.88, 0.56);
    p.drawPath(tray);
    QPainterPath arrow;
    arrow.moveTo(0.5, 0.12);
    arrow.lineTo(0.5, 0.63);
    arrow.moveTo(0.32, 0.46);
    arrow.lineTo(0.5, 0.64);
    arrow.lineTo(0.68, 0.46);
    p.drawPath(arrow);
}

Draw drawerFor(const QString& name)
{
    if (name == QLatin1String("Vector")) {
        return drawVector;
    }
    if (name == QLatin1String("send_success") || name == QLatin1String("checkmark.circle.fill")) {
        return drawCheckDisc;
    }
    if (name == QLatin1String("send_failed")) {
        return drawCrossDisc;
    }
    if (name == QLatin1String("exclamationmark.circle.fill")) {
        return drawExclamationDisc;
    }
    // A null drawer is what makes has() false and icon() return a null pixmap.
    return nullptr;
}

} // namespace

bool DropArt::has(const QString& name)
{
    return drawerFor(name) != nullptr;
}

QPixmap DropArt::icon(const QString& name, qreal side, const QColor& tint, qreal dpr)
{
    const Draw draw = drawerFor(name);
    if (!draw || side <= 0) {
        return {};
    }
    // Pixels round up, so the drawing is never cut off: side 20 at ratio 1.5 gives 30 pixels, side
    // 21 gives ceil(31.5) = 32.
    const int pixels = static_cast<int>(std::ceil(side * dpr));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(dpr);
    // Filled transparent first, because a new QPixmap's contents are undefined and the erased
    // marks must show what lies below.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaled by the side alone; the pixmap's device pixel ratio already maps logical units to
    // device pixels.
    p.scale(side, side);
    draw(p, tint);
    return pixmap;
}

} // namespace tn
