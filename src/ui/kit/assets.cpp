/*
 * Holds the application's vector drawings and turns them into painted rects, pixmaps and icons.
 * Each drawing is a plain function that paints in its own unit box, either 24 units for symbols or
 * its natural size for images. The function drawings() builds, on its first call, one name-keyed
 * table of these functions, this file's own entries plus those from asset_drawings.h. The
 * functions has, naturalSize, paint, pixmap and icon all look names up in that table. paint scales
 * the unit box into the target rect. pixmap and icon are built on top of paint.
 */
#include "ui/kit/assets.h"

#include "ui/kit/asset_drawings.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QtMath>

#include <cmath>
#include <map>

namespace tn::Assets {

namespace {

using Drawing = AssetDrawing;

// The side of the square box that the symbols are drawn in; paint scales it to the rect it is
// given.
constexpr qreal kSymbolUnits = 24.0;

void drawInfoCircle(QPainter& p, const QColor& color)
{
    // The ring's radius of 9.6 plus half the 1.8 pen reaches 10.5, so the stroke stays inside the
    // 24-unit box.
    p.setPen(QPen(color, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9.6, 9.6);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 7.6), 1.35, 1.35);
    p.drawRoundedRect(QRectF(10.95, 10.2, 2.1, 7.4), 1.05, 1.05);
}

void drawHouseFill(QPainter& p, const QColor& color)
{
    // The outline runs from the roof's peak down the right eave, round the walls and the door
    // notch, and back to the left eave.
    QPainterPath house;
    house.moveTo(12, 3.0);
    house.lineTo(21.6, 11.4);
    house.lineTo(19.2, 11.4);
    house.lineTo(19.2, 20.6);
    house.lineTo(14.4, 20.6);
    house.lineTo(14.4, 15.0);
    house.lineTo(9.6, 15.0);
    house.lineTo(9.6, 20.6);
    house.lineTo(4.8, 20.6);
    house.lineTo(4.8, 11.4);
    house.lineTo(2.4, 11.4);
    house.closeSubpath();
    // The stroke in the fill colour rounds the corners.
    p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(house);
}

void drawGearFill(QPainter& p, const QColor& color)
{
    QPainterPath gear;
    gear.addEllipse(QPointF(12, 12), 7.6, 7.6);
    // Eight teeth, one every 45 degrees. Each is drawn pointing up from the centre (y from −10.8
    // to −5.2) and then rotated about (12, 12).
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-1.9, -10.8, 3.8, 5.6), 1.0, 1.0);
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        // Each tooth reaches into the 7.6-unit body, so the union merges it into a single outline
        // rather than leaving separate shapes.
        gear = gear.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Subtracting the hole leaves it see-through rather than painted in another colour.
    p.drawPath(gear.subtracted(hole));
}

void drawPersonFill(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 7.6), 4.6, 4.6);
    QPainterPath body;
    body.moveTo(3.4, 20.4);
    body.cubicTo(3.4, 16.0, 7.2, 13.6, 12, 13.6);
    body.cubicTo(16.8, 13.6, 20.6, 16.0, 20.6, 20.4);
    // The quadratic curves round the body's two bottom corners.
    body.quadTo(20.6, 21.6, 19.4, 21.6);
    body.lineTo(4.6, 21.6);
    body.quadTo(3.4, 21.6, 3.4, 20.4);
    p.drawPath(body);
}

// A user's place while there is no picture: a disc with a person cut out of it (head and shoulders),
// drawn in one colour, so the background shows through the person.
void drawUserIcon(QPainter& p, const QColor& color)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(12, 12), 12, 12);
    QPainterPath person;
    person.addEllipse(QPointF(12, 9.4), 4.4, 4.4);
    QPainterPath shoulders;
    shoulders.addEllipse(QPointF(12, 23.4), 8.6, 8.2);
    // The shoulders' ellipse reaches below the disc (its centre is at 23.4), so it is clipped to
    // the disc before being cut out; otherwise nothing outside the disc would change anyway, but
    // the path stays within the 24-unit box.
    person = person.united(shoulders.intersected(disc));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(disc.subtracted(person));
}

// The tray item: a rounded badge with a chain link, struck through while no phone is connected.
void drawLinkBadge(QPainter& p, bool connected)
{
    const QColor badge = connected ? QColor(0x2f, 0x7c, 0xf6) : QColor(0x8a, 0x8f, 0x98);
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    // The badge fills 20 of the 22 units, leaving a one-unit margin on every side.
    p.drawRoundedRect(QRectF(1, 1, 20, 20), 5, 5);
    p.save();
    p.translate(11, 11);
    // The two links are drawn level about the badge's centre, then turned 45 degrees so that they
    // run diagonally.
    p.rotate(-45);
    p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The two rounded rects span −7.2 to 1.4 and −1.4 to 7.2, so they overlap by 2.8 units like
    // two chain links.
    p.drawRoundedRect(QRectF(-7.2, -2.6, 8.6, 5.2), 2.6, 2.6);
    p.drawRoundedRect(QRectF(-1.4, -2.6, 8.6, 5.2), 2.6, 2.6);
    p.restore();
    if (!connected) {
        // The stroke cuts the link with the badge colour first, so it stands apart.
        p.setPen(QPen(badge, 4.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.6, 5.6), QPointF(16.4, 16.4));
        p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.6, 5.6), QPointF(16.4, 16.4));
    }
}

void drawConnected(QPainter& p, const QColor&) { drawLinkBadge(p, true); }
void drawDisconnected(QPainter& p, const QColor&) { drawLinkBadge(p, false); }

// A QR-like pattern: three finder squares and a fixed scatter of modules.
void drawCodePattern(QPainter& p, const QRectF& r, const QColor& ink)
{
    const int n = 13;
    // Each module is one thirteenth of the rect's width; the height is assumed equal, so r should
    // be square.
    const qreal m = r.width() / n;
    p.setPen(Qt::NoPen);
    // A finder is 4 × 4 modules: an ink square, a white square inset 0.7 modules, and an ink
    // centre inset 1.3 modules.
    const auto finder = [&](int cx, int cy) {
        p.setBrush(ink);
        p.drawRect(QRectF(r.left() + cx * m, r.top() + cy * m, 4 * m, 4 * m));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(r.left() + (cx + 0.7) * m, r.top() + (cy + 0.7) * m, 2.6 * m, 2.6 * m));
        p.setBrush(ink);
        p.drawRect(QRectF(r.left() + (cx + 1.3) * m, r.top() + (cy + 1.3) * m, 1.4 * m, 1.4 * m));
    };
    finder(0, 0);
    finder(n - 4, 0);
    finder(0, n - 4);
    p.setBrush(ink);
    // Thirteen rows of thirteen characters, where '#' marks an ink module. The loop reads only the
    // first 13 characters of each row.
    static const char* rows[] = {
        "....#.#......", "....##.......", ".....#.#.....", "....#.##.....", "#.##.#.#.##.#", ".#..##..#.#..",
        "##.#..#.##.##", "#..#.##.#..#.", ".....#..##.#.", "....#.##.#..#", ".....##.#.##.", "....#..#.#.#.",
        ".....#.##..##",
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Cells under the three finders are skipped so that the scatter never paints over
            // them.
            const bool inFinder = (x < 4 && y < 4) || (x >= n - 4 && y < 4) || (x < 4 && y >= n - 4);
            if (!inFinder && rows[y][x] == '#') {
                p.drawRect(QRectF(r.left() + x * m, r.top() + y * m, m, m));
            }
        }
    }
}

// The sign-in hint: a phone scanning the code on the computer's screen.
void drawLoginTips(QPainter& p, const QColor&)
{
    const QColor ink(0x26, 0x2a, 0x33);
    const QColor accent(0x2f, 0x7c, 0xf6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xf3, 0xfe));
    // The backdrop covers the whole 280 × 168 natural size given in the table.
    p.drawRoundedRect(QRectF(0, 0, 280, 168), 8, 8);

    // The computer.
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(30, 28, 132, 88), 7, 7);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(35, 33, 122, 72), 3, 3);
    p.setBrush(ink);
    p.drawRect(QRectF(88, 116, 16, 14));
    p.drawRoundedRect(QRectF(68, 128, 56, 6), 3, 3);
    // A 52-unit square gives 4-unit modules (52 / 13).
    drawCodePattern(p, QRectF(70, 39, 52, 52), ink);

    // The beam from the phone to the code.
    QLinearGradient beam(QPointF(190, 0), QPointF(126, 0));
    beam.setColorAt(0, QColor(47, 124, 246, 110));
    beam.setColorAt(1, QColor(47, 124, 246, 20));
    p.setBrush(beam);
    QPainterPath cone;
    cone.moveTo(196, 80);
    cone.lineTo(124, 40);
    cone.lineTo(124, 90);
    cone.closeSubpath();
    p.drawPath(cone);

    // The phone.
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(188, 34, 60, 112), 11, 11);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(192, 42, 52, 96), 6, 6);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(208, 37, 20, 3), 1.5, 1.5);
    // The scan frame on the phone's screen.
    p.setPen(QPen(accent, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(202, 66, 32, 32);
    const qreal c = 8;
    // Each corner is a three-point L: an 8-unit leg along one side, the corner itself, and an
    // 8-unit leg along the other.
    const QPointF corners[4][3] = {
        {frame.topLeft() + QPointF(0, c), frame.topLeft(), frame.topLeft() + QPointF(c, 0)},
        {frame.topRight() - QPointF(c, 0), frame.topRight(), frame.topRight() + QPointF(0, c)},
        {frame.bottomLeft() - QPointF(0, c), frame.bottomLeft(), frame.bottomLeft() + QPointF(c, 0)},
        {frame.bottomRight() - QPointF(c, 0), frame.bottomRight(), frame.bottomRight() - QPointF(0, c)},
    };
    for (const auto& corner : corners) {
        p.drawPolyline(corner, 3);
    }
    // The scan line crosses the frame at its middle height (66 + 32 / 2 = 82), 3 units in from
    // each side.
    p.drawLine(QPointF(205, 82), QPointF(231, 82));
}

// The application icon: a computer and a phone on a blue tile, linked.
void drawAppIcon(QPainter& p, const QColor&)
{
    QLinearGradient tile(QPointF(0, 0), QPointF(0, 256));
    tile.setColorAt(0, QColor(0x4f, 0x93, 0xff));
    tile.setColorAt(1, QColor(0x1f, 0x56, 0xe0));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    // The tile is inset 8 units within the 256-unit box; its corners are rounded with a radius of
    // 54.
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 54, 54);

    p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(44, 62, 128, 90), 12, 12);
    p.drawLine(QPointF(108, 152), QPointF(108, 178));
    p.drawLine(QPointF(80, 186), QPointF(136, 186));

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(150, 100, 64, 112), 14, 14);
    p.setBrush(QColor(0x2a, 0x66, 0xee));
    p.drawRoundedRect(QRectF(158, 112, 48, 84), 6, 6);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(182, 154), 9, 9);
}

// The version row's images, in a 20-unit box. A clockwise circular arrow, open at the upper right with
// its head at the upper end: grey to start a check, blue while one runs (it turns then).
void drawCircularArrow(QPainter& p, const QColor& color)
{
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    constexpr qreal radius = 6.5;
    constexpr qreal headAngle = 60; // degrees, counter-clockwise from three o'clock
    // Qt arc angles are in sixteenths of a degree. The arc starts at 60° and sweeps 290°
    // counter-clockwise to 350°, leaving a 70° gap at the upper right.
    p.drawArc(QRectF(10 - radius, 10 - radius, 2 * radius, 2 * radius), int(headAngle * 16), 290 * 16);
    const qreal a = qDegreesToRadians(headAngle);
    // For 60°, the tip lies at (10 + 3.25, 10 − 5.63), which is about (13.25, 4.37): the start of
    // the arc, on the screen's y-down axis.
    const QPointF tip(10 + radius * std::cos(a), 10 - radius * std::sin(a));
    // Clockwise travel at the tip, in screen coordinates (y down).
    const qreal travel = std::atan2(std::cos(a), std::sin(a));
    constexpr qreal wing = 4.0;
    const qreal spread = qDegreesToRadians(38.0);
    QPainterPath head;
    // Each wing runs 4 units back from the tip, 38° to either side of the direction of travel. At
    // 60° travel is atan2(0.5, 0.866) = 30°, so the wings point back along 68° and −8°.
    head.moveTo(tip - wing * QPointF(std::cos(travel + spread), std::sin(travel + spread)));
    head.lineTo(tip);
    head.lineTo(tip - wing * QPointF(std::cos(travel - spread), std::sin(travel - spread)));
    p.drawPath(head);
}

void drawVisionDefault(QPainter& p, const QColor&) { drawCircularArrow(p, QColor(110, 110, 115)); }
void drawVisionCheck(QPainter& p, const QColor&) { drawCircularArrow(p, QColor(0, 122, 255)); }

// A blue disc with a white arrow down onto a line: download the new version.
void drawVisionDownload(QPainter& p, const QColor&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 122, 255));
    p.drawEllipse(QRectF(1, 1, 18, 18));
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(10, 5.5), QPointF(10, 13));
    p.drawPolyline(QPolygonF({QPointF(6.5, 9.8), QPointF(10, 13.3), QPointF(13.5, 9.8)}));
    p.drawLine(QPointF(6, 15.2), QPointF(14, 15.2));
}

// A white exclamation mark on the vertical centre line of a 20-unit box: a stroke and a dot below it.
void drawExclamation(QPainter& p, qreal top, qreal bottom, qreal dotY, qreal width)
{
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, top), QPointF(10, bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dot's radius is 0.6 of the stroke width, so it is slightly wider than the stroke above
    // it.
    p.drawEllipse(QPointF(10, dotY), width * 0.6, width * 0.6);
}

// A red disc with a white exclamation mark: the download failed.
void drawVisionDownFailed(QPainter& p, const QColor&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 59, 48));
    p.drawEllipse(QRectF(1, 1, 18, 18));
    // With the mark's stroke ending at 11.2 and its dot at 14.4, the whole mark sits within the
    // disc's 1 to 19 span.
    drawExclamation(p, 5.6, 11.2, 14.4, 2.0);
}

// A filled warning triangle with a white exclamation mark, in a 20-unit box.
void drawWarningTriangle(QPainter& p, const QColor& color)
{
    QPainterPath triangle;
    triangle.moveTo(10, 2.2);
    triangle.lineTo(18.6, 17.2);
    triangle.lineTo(1.4, 17.2);
    triangle.closeSubpath();
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    // The pen in the fill colour rounds the triangle's corners and widens it by one unit all
    // round.
    p.drawPath(triangle);
    drawExclamation(p, 7.2, 11.6, 14.6, 1.9);
}

// A cross of two strokes, in a 20-unit box.
void drawXmark(QPainter& p, const QColor& color)
{
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(15, 15));
    p.drawLine(QPointF(15, 5), QPointF(5, 15));
}

const std::map<QString, Drawing>& drawings()
{
    // Built once on the first call. Each entry holds the natural size, whether the drawing takes
    // the given colour, and the painting function.
    static const std::map<QString, Drawing> table = {
        {QStringLiteral("info.circle"), {{kSymbolUnits, kSymbolUnits}, true, drawInfoCircle}},
        {QStringLiteral("house.fill"), {{kSymbolUnits, kSymbolUnits}, true, drawHouseFill}},
        {QStringLiteral("gearshape.fill"), {{kSymbolUnits, kSymbolUnits}, true, drawGearFill}},
        {QStringLiteral("person.fill"), {{kSymbolUnits, kSymbolUnits}, true, drawPersonFill}},
        {QStringLiteral("user-icon"), {{24, 24}, true, drawUserIcon}},
        {QStringLiteral("webSocket_connect"), {{22, 22}, false, drawConnected}},
        {QStringLiteral("webSocket_disconnect"), {{22, 22}, false, drawDisconnected}},
        {QStringLiteral("img-login-tips"), {{280, 168}, false, drawLoginTips}},
        {QString::fromLatin1(AppIcon), {{256, 256}, false, drawAppIcon}},
        {QStringLiteral("vision_default"), {{20, 20}, false, drawVisionDefault}},
        {QStringLiteral("vision_check"), {{20, 20}, false, drawVisionCheck}},
        {QStringLiteral("vision_download"), {{20, 20}, false, drawVisionDownload}},
        {QStringLiteral("vision_down_failed"), {{20, 20}, false, drawVisionDownFailed}},
        {QStringLiteral("exclamationmark.triangle.fill"), {{20, 20}, true, drawWarningTriangle}},
        {QStringLiteral("xmark"), {{20, 20}, true, drawXmark}},
    };
    // std::map::insert leaves a key that is already present untouched, so on a name clash the
    // earlier entry wins: this table's own first, then the drop-target drawings, then the tips.
    static const std::map<QString, Drawing> all = [] {
        std::map<QString, Drawing> merged = table;
        merged.insert(dropTargetDrawings().begin(), dropTargetDrawings().end());
        merged.insert(tipDrawings().begin(), tipDrawings().end());
        return merged;
    }();
    return all;
}

} // namespace

bool has(const QString& name)
{
    return drawings().count(name) != 0;
}

QSizeF naturalSize(const QString& name)
{
    const auto it = drawings().find(name);
    // An empty QSizeF for an unknown name.
    return it == drawings().end() ? QSizeF() : it->second.size;
}

bool paint(const QString& name, QPainter& painter, const QRectF& rect, const QColor& color)
{
    const auto it = drawings().find(name);
    // An empty rect is rejected before scaling, so the scale below is never zero or negative.
    if (it == drawings().end() || rect.isEmpty()) {
        return false;
    }
    const Drawing& d = it->second;
    // Aspect fit: the smaller ratio wins. For example, the 280 × 168 sign-in picture in a 140 ×
    // 140 rect gets min(0.5, 0.83) = 0.5 and is drawn at 140 × 84.
    const qreal scale = std::min(rect.width() / d.size.width(), rect.height() / d.size.height());
    const QSizeF drawn = d.size * scale;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the drawn size in the rect; in the example above, the picture is moved down by (140
    // − 84) / 2 = 28.
    painter.translate(rect.left() + (rect.width() - drawn.width()) / 2, rect.top() + (rect.height() - drawn.height()) / 2);
    // The draw function then works in its own units, and save/restore returns the caller's painter
    // to its earlier transform and hints.
    painter.scale(scale, scale);
    d.draw(painter, color);
    painter.restore();
    return true;
}

QPixmap pixmap(const QString& name, const QSize& logicalSize, qreal devicePixelRatio, const QColor& color)
{
    // An unknown name, an empty size or a non-positive ratio all give a null pixmap.
    if (!has(name) || logicalSize.isEmpty() || devicePixelRatio <= 0) {
        return {};
    }
    // The backing store is in device pixels; for example, 24 × 24 at a ratio of 1.5 gives 36 × 36,
    // while the ratio set on the next line keeps painting in logical units.
    QPixmap out(logicalSize * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared to transparent before anything is
    // painted.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(name, painter, QRectF(QPointF(0, 0), QSizeF(logicalSize)), color);
    return out;
}

QIcon icon(const QString& name, const QColor& color)
{
    if (!has(name)) {
        return {};
    }
    QIcon out;
    // Device pixels: the icon picks the one that fits the size asked for at the screen's scale.
    for (const int side : {16, 22, 24, 32, 44, 48, 64, 96, 128, 256, 512}) {
        // Each size is added at a ratio of 1, so the logical size and the device size are the
        // same.
        out.addPixmap(pixmap(name, QSize(side, side), 1.0, color));
    }
    return out;
}

} // namespace tn::Assets
