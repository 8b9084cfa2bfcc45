// The pictures of the home page's tips: a computer and a phone and what passes between them.
#include "ui/kit/asset_drawings.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tn {

namespace {

// The stage every picture shares: a computer on the left, a phone on the right.
struct Colors {
    // Shared colour set for every picture: accent marks what matters (selections, arrows, bubbles
    // from the computer, waves), ink draws outlines and tints, faint draws plain text lines and
    // the idle passage, surface fills the device bodies and paper fills cards and documents.
    QColor accent;
    QColor ink;     // outlines
    QColor faint;   // text lines and quiet shapes
    QColor surface; // screens
    QColor paper;   // cards on the screens
};

// Screen area, x 30 to 154 and y 22 to 102; the bezel, the text lines and the passage's start are
// all placed relative to it.
constexpr QRectF kScreen{30, 22, 124, 80};  // the computer's screen
// Phone body, x 192 to 248 and y 18 to 128. Its left edge fixes where the passage and its
// arrowhead end.
constexpr QRectF kPhone{192, 18, 56, 110};  // the phone
// Phone's display area, inset 5 px at the sides, 12 at the top and 10 at the bottom. It is never
// drawn; bubbles and phone content are placed by it.
constexpr QRectF kPhoneScreen{197, 30, 46, 88};

// Replaces the alpha rather than scaling it, so withAlpha(c.ink, 0.06) gives 0.06 even though ink
// already carries 0.6. The colour is taken by value, so the caller's copy keeps its alpha.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// Round caps matter to the dotted lines: with a dash pattern of {1.0, 2.4} pen widths, each short
// dash gains a round end and reads as a dot.
QPen pen(const QColor& color, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen p(color, width, style);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Drawn first in every picture so screen content lands on top. The bezel is 5 px outside kScreen
// (25 to 159), then the screen gets a faint ink wash with no pen. The base is a trapezoid 9 to 15
// px below the screen (y 111 to 117), 16 px wider than the screen on each side at the top and 10
// px at the bottom, leaving a 4 px gap under the bezel.
void drawComputer(QPainter& p, const Colors& c)
{
    p.setPen(pen(c.ink, 2));
    p.setBrush(c.surface);
    p.drawRoundedRect(kScreen.adjusted(-5, -5, 5, 5), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.ink, 0.06));
    p.drawRect(kScreen);
    // The base.
    QPainterPath base;
    base.moveTo(kScreen.left() - 16, kScreen.bottom() + 9);
    base.lineTo(kScreen.right() + 16, kScreen.bottom() + 9);
    base.lineTo(kScreen.right() + 10, kScreen.bottom() + 15);
    base.lineTo(kScreen.left() - 10, kScreen.bottom() + 15);
    base.closeSubpath();
    p.setPen(pen(c.ink, 2));
    p.setBrush(c.surface);
    p.drawPath(base);
}

// Only the body and a 16 × 4 speaker bar, centred 5 px below the top (x 212 to 228 at phone centre
// 220); the display itself is left as the body's surface colour.
void drawPhone(QPainter& p, const Colors& c)
{
    p.setPen(pen(c.ink, 2));
    p.setBrush(c.surface);
    p.drawRoundedRect(kPhone, 11, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(c.ink);
    p.drawRoundedRect(QRectF(kPhone.center().x() - 8, kPhone.top() + 5, 16, 4), 2, 2);
}

// Text lines inside a rectangle; `marked` lines get a selection band of `markedWidth`.
void drawLines(QPainter& p, const Colors& c, const QRectF& area, const QList<qreal>& widths, int marked = -1,
               qreal markedWidth = 1.0)
{
    // Lines are 11 px apart and the first sits on area.top(), so four lines need 33 px below the
    // top.
    const qreal step = 11;
    for (int i = 0; i < widths.size(); ++i) {
        const qreal y = area.top() + i * step;
        if (i == marked) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(c.accent, 0.28));
            p.drawRoundedRect(QRectF(area.left() - 3, y - 4, area.width() * markedWidth + 6, 8), 3, 3);
        }
        // Pens are 3.5 px wide; only the marked line turns accent.
        p.setPen(pen(i == marked ? c.accent : c.faint, 3.5));
        p.drawLine(QPointF(area.left(), y), QPointF(area.left() + area.width() * widths[i], y));
    }
}

// A message arriving on the phone.
void drawBubble(QPainter& p, const Colors& c, qreal top, qreal height, bool fromComputer = true)
{
    // Bubble width is always display width minus 10 (36 px). A computer bubble starts 8 px in (x
    // 205 to 241) and is accent; the other kind starts 2 px in (199 to 235) and is a light ink
    // tint.
    const QRectF r(kPhoneScreen.left() + (fromComputer ? 8 : 2), top, kPhoneScreen.width() - 10, height);
    p.setPen(Qt::NoPen);
    p.setBrush(fromComputer ? c.accent : withAlpha(c.ink, 0.15));
    p.drawRoundedRect(r, 6, 6);
}

// Lines start 7 px below top and run 7 px apart from x 211. Every line ends 7 px short of the
// display's right edge except the last, which ends 14 px short. Example: top 44, count 2 gives
// lines at y 51 (to 236) and 58 (to 229). The placement fits a computer bubble.
void drawBubbleLines(QPainter& p, const QColor& color, qreal top, int count)
{
    p.setPen(pen(color, 2.5));
    for (int i = 0; i < count; ++i) {
        const qreal y = top + 7 + i * 7;
        p.drawLine(QPointF(kPhoneScreen.left() + 14, y), QPointF(kPhoneScreen.right() - (i == count - 1 ? 14 : 7), y));
    }
}

// The way from the computer to the phone.
void drawPassage(QPainter& p, const Colors& c, bool solid = true)
{
    // The passage always runs at height 62, dotted from x 168 to 183. With solid false it turns
    // faint and loses its arrowhead. With solid true an accent chevron is added, tip at 184 and
    // arms back to 178 at y 57 and 67.
    const qreal y = 62;
    p.setBrush(Qt::NoBrush);
    QPen dashes = pen(solid ? c.accent : c.faint, 2.2, Qt::CustomDashLine);
    dashes.setDashPattern({1.0, 2.4});
    p.setPen(dashes);
    p.drawLine(QPointF(kScreen.right() + 14, y), QPointF(kPhone.left() - 9, y));
    if (solid) {
        p.setPen(pen(c.accent, 2.2));
        QPainterPath head;
        head.moveTo(kPhone.left() - 14, y - 5);
        head.lineTo(kPhone.left() - 8, y);
        head.lineTo(kPhone.left() - 14, y + 5);
        p.drawPath(head);
    }
}

// Rounded key with a half-strength ink outline and a 9 px bold centred label. The font stays set
// on the painter after the call.
void drawKeycap(QPainter& p, const Colors& c, const QRectF& r, const QString& label)
{
    p.setPen(pen(withAlpha(c.ink, 0.5), 1.2));
    p.setBrush(c.paper);
    p.drawRoundedRect(r, 4, 4);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(c.ink);
    p.drawText(r, Qt::AlignCenter, label);
}

// Clipping keeps the near slope, which reaches 4 px past the right edge, and the sun inside r.
// save and restore undo the clip and brushes for later drawing. The sun sits 75% across and 30%
// down with radius 13% of the height; the far peak is at 35%/35% and the near one at 62%/50%.
// Example: the phone's 37 × 30 copy gets a sun of radius 3.9.
void drawMountains(QPainter& p, const Colors& c, const QRectF& r)
{
    p.save();
    p.setClipRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.accent, 0.14));
    p.drawRect(r);
    p.setBrush(QColor(0xFF, 0xB3, 0x40));
    p.drawEllipse(QPointF(r.left() + r.width() * 0.75, r.top() + r.height() * 0.3), r.height() * 0.13,
                  r.height() * 0.13);
    QPainterPath far;
    far.moveTo(r.left(), r.bottom());
    far.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.35);
    far.lineTo(r.left() + r.width() * 0.62, r.bottom());
    p.setBrush(withAlpha(c.accent, 0.55));
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(r.left() + r.width() * 0.3, r.bottom());
    near.lineTo(r.left() + r.width() * 0.62, r.top() + r.height() * 0.5);
    near.lineTo(r.right() + 4, r.bottom());
    p.setBrush(c.accent);
    p.drawPath(near);
    p.restore();
}

// A page with its top-right corner cut by fold = 30% of width (6.6 px for a 22 px page). The
// folded triangle is shaded while the ink pen is still set. The label starts 4 px left of the
// page, 52% down, 78% wide and 26% tall. Its font is 78% of the label height: a 29 px page gives a
// 7.54 px label and a 6 px font.
void drawDocument(QPainter& p, const Colors& c, const QRectF& r)
{
    const qreal fold = r.width() * 0.3;
    QPainterPath page;
    page.moveTo(r.topLeft());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.bottomRight());
    page.lineTo(r.bottomLeft());
    page.closeSubpath();
    p.setPen(pen(c.ink, 1.6));
    p.setBrush(c.paper);
    p.drawPath(page);
    p.setBrush(withAlpha(c.ink, 0.12));
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.drawPath(corner);
    const QRectF label(r.left() - 4, r.top() + r.height() * 0.52, r.width() * 0.78, r.height() * 0.26);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE5, 0x48, 0x3F));
    p.drawRoundedRect(label, 2.5, 2.5);
    QFont f = p.font();
    f.setPixelSize(qRound(label.height() * 0.78));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, QStringLiteral("PDF"));
}

// Arrow cursor outline given relative to its tip, 13 px wide and 20 px tall, dark with a white
// edge so it shows on any background.
void drawPointer(QPainter& p, QPointF tip)
{
    QPainterPath arrow;
    arrow.moveTo(tip);
    arrow.lineTo(tip + QPointF(0, 17));
    arrow.lineTo(tip + QPointF(4.5, 13));
    arrow.lineTo(tip + QPointF(8, 20));
    arrow.lineTo(tip + QPointF(11, 18.5));
    arrow.lineTo(tip + QPointF(7.5, 11.5));
    arrow.lineTo(tip + QPointF(13, 11.5));
    arrow.closeSubpath();
    p.setPen(pen(Qt::white, 1.4));
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawPath(arrow);
}

// size is the outer radius. The head circle (radius 36%) sits a quarter of size above centre. The
// body ellipse below is clipped to the outer circle so the shoulders stop at its edge; restore
// removes the clip.
void drawAvatar(QPainter& p, const Colors& c, QPointF center, qreal size)
{
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.accent, 0.18));
    p.drawEllipse(center, size, size);
    p.setBrush(c.accent);
    p.drawEllipse(center + QPointF(0, -size * 0.25), size * 0.36, size * 0.36);
    p.save();
    QPainterPath clip;
    clip.addEllipse(center, size, size);
    p.setClipPath(clip);
    p.drawEllipse(center + QPointF(0, size * 0.78), size * 0.68, size * 0.5);
    p.restore();
}

// Radius 9 disc whose ring is in the surface colour, separating it from lines beneath. The tick is
// drawn with no brush so the open path is not filled.
void drawCheckBadge(QPainter& p, const Colors& c, QPointF center)
{
    p.setPen(pen(c.surface, 2.5));
    p.setBrush(QColor(0x34, 0xC7, 0x59));
    p.drawEllipse(center, 9, 9);
    p.setPen(pen(Qt::white, 2.2));
    QPainterPath mark;
    mark.moveTo(center + QPointF(-4, 0.5));
    mark.lineTo(center + QPointF(-1, 3.5));
    mark.lineTo(center + QPointF(4.5, -3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
}

// Concentric arcs of radius from + i·span, each 0.25 less opaque than the last (1.0, 0.75, 0.5).
// drawArc takes sixteenths of a degree counter-clockwise from three o'clock. So startDeg 35 with
// spanDeg 110 becomes 560 and 1760: an arc from 35° to 145°, centred over the top.
void drawWaves(QPainter& p, const Colors& c, QPointF center, int count, qreal from, qreal span, qreal startDeg,
               qreal spanDeg)
{
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        const qreal r = from + i * span;
        p.setPen(pen(withAlpha(c.accent, 1.0 - i * 0.25), 2.6));
        p.drawArc(QRectF(center.x() - r, center.y() - r, 2 * r, 2 * r), qRound(startDeg * 16), qRound(spanDeg * 16));
    }
}

// --- the seven pictures ---

void copyText(QPainter& p, const Colors& c)
{
    // Drawing order sets layering: the second text line is selected at 75% width, and the key sits
    // in the screen's bottom-right corner (x 108 to 146, y 80 to 96). A two-line bubble on the
    // phone answers the arrow.
    drawComputer(p, c);
    drawLines(p, c, kScreen.adjusted(12, 14, -12, 0), {0.9, 0.75, 0.95, 0.5}, 1, 0.75);
    drawKeycap(p, c, QRectF(kScreen.right() - 46, kScreen.bottom() - 22, 38, 16), QStringLiteral("Ctrl C"));
    drawPassage(p, c);
    drawPhone(p, c);
    drawBubble(p, c, 44, 24);
    drawBubbleLines(p, Qt::white, 44, 2);
}

// Five lines with the third (y 58) selected to 60%. The I-beam stands at x 107, 2 px past the
// band's end at 105, and spans 16 px around that line.
void selectText(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    const QRectF area = kScreen.adjusted(12, 14, -12, 0);
    drawLines(p, c, area, {0.85, 1.0, 0.6, 0.9, 0.7}, 2, 0.6);
    // An I-beam at the end of the selection.
    const qreal x = area.left() + area.width() * 0.6 + 5;
    const qreal y = area.top() + 2 * 11;
    p.setPen(pen(c.ink, 1.6));
    p.drawLine(QPointF(x, y - 8), QPointF(x, y + 8));
    p.drawLine(QPointF(x - 3, y - 8), QPointF(x + 3, y - 8));
    p.drawLine(QPointF(x - 3, y + 8), QPointF(x + 3, y + 8));
    drawPassage(p, c);
    drawPhone(p, c);
    drawBubble(p, c, 44, 17);
    drawBubbleLines(p, Qt::white, 44, 1);
}

// The picture fills the screen minus 10 px (40 to 144, 32 to 92). The dashed capture frame inside
// it spans 56 to 134 by 40 to 86. For each corner, dx and dy point toward the frame's centre, so
// each accent bracket runs 7 px inward along both edges. For example, the top-left gets +7 and +7,
// and the bottom-right gets −7 and −7.
void screenshot(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    const QRectF picture = kScreen.adjusted(10, 10, -10, -10);
    drawMountains(p, c, picture);
    // The capture frame.
    const QRectF frame = picture.adjusted(16, 8, -10, -6);
    QPen dashes = pen(Qt::white, 1.6, Qt::DashLine);
    p.setPen(dashes);
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    p.setPen(pen(c.accent, 3));
    const qreal k = 7;
    for (const QPointF& corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()}) {
        const qreal dx = corner.x() < frame.center().x() ? k : -k;
        const qreal dy = corner.y() < frame.center().y() ? k : -k;
        p.drawPolyline(QPolygonF{corner + QPointF(dx, 0), corner, corner + QPointF(0, dy)});
    }
    drawPassage(p, c);
    drawPhone(p, c);
    drawMountains(p, c, QRectF(kPhoneScreen.left() + 7, 44, kPhoneScreen.width() - 9, 30));
}

// No passage here; a dotted trail stands in for it. The folder window spans 40 to 144 with a 9 px
// title bar and three 18 × 22 tiles at x 50, 80 and 110, each more opaque (0.25, 0.4, 0.55). The
// trail starts at (119, 54) on the third tile and bends through (150, 26) to the dragged page at
// (162, 42). The pointer tip rests on that page, and a small copy of the page waits in the phone's
// bubble.
void dragFile(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    // A folder window with files.
    p.setPen(Qt::NoPen);
    p.setBrush(c.paper);
    const QRectF window = kScreen.adjusted(10, 10, -10, -10);
    p.drawRoundedRect(window, 4, 4);
    p.setBrush(withAlpha(c.ink, 0.1));
    p.drawRect(QRectF(window.left(), window.top(), window.width(), 9));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(withAlpha(c.accent, 0.25 + 0.15 * i));
        p.drawRoundedRect(QRectF(window.left() + 10 + i * 30, window.top() + 20, 18, 22), 3, 3);
    }
    drawPhone(p, c);
    drawBubble(p, c, 44, 30);
    drawDocument(p, c, QRectF(kPhoneScreen.left() + 18, 48, 16, 21));
    // The file on its way from the folder, under the pointer.
    QPen trail = pen(c.accent, 2, Qt::CustomDashLine);
    trail.setDashPattern({1.0, 2.4});
    p.setPen(trail);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(window.left() + 79, window.top() + 22);
    path.quadTo(QPointF(150, 26), QPointF(162, 44));
    p.drawPath(path);
    drawDocument(p, c, QRectF(162, 42, 22, 29));
    drawPointer(p, QPointF(176, 60));
}

// The faint, arrowless passage shows no link yet. The app icon is 28 px square centred at (220,
// 77), 4 px below the phone's centre. The waves share that centre, so their radius 24 and 32 arcs
// from 35° to 145° rise above the icon.
void wakePhone(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    drawLines(p, c, kScreen.adjusted(14, 16, -14, 0), {0.8, 0.55, 0.7}, -1);
    drawPassage(p, c, false);
    drawPhone(p, c);
    // The application on the phone, awake.
    const QRectF app(kPhone.center().x() - 14, kPhone.center().y() - 10, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(app, 8, 8);
    p.setPen(pen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(app.center(), 6.5, 6.5);
    drawWaves(p, c, QPointF(kPhone.center().x(), kPhone.center().y() + 4), 2, 24, 8, 35, 110);
}

// The hub sits midway between screen and phone plus 3 px, at (176, 72). Three arcs of radius 6,
// 11.5 and 17 span 45° to 135° above it.
void sameNetwork(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    drawLines(p, c, kScreen.adjusted(14, 16, -14, 0), {0.8, 0.55, 0.7, 0.4}, -1);
    drawPhone(p, c);
    drawBubble(p, c, 44, 17);
    drawBubbleLines(p, Qt::white, 44, 1);
    // A wireless network between both.
    const QPointF hub((kScreen.right() + kPhone.left()) / 2 + 3, 72);
    drawWaves(p, c, hub, 3, 6, 5.5, 45, 90);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawEllipse(hub, 3.5, 3.5);
}

// Avatar radii are 22 on the screen centre (92, 62) and 16 near the phone centre (220, 75). The
// badge is drawn after the passage at (176, 62), the passage's height, so it covers the middle of
// the dotted line.
void sameAccount(QPainter& p, const Colors& c)
{
    drawComputer(p, c);
    drawAvatar(p, c, kScreen.center(), 22);
    drawPhone(p, c);
    drawAvatar(p, c, QPointF(kPhone.center().x(), kPhone.center().y() + 2), 16);
    drawPassage(p, c, false);
    drawCheckBadge(p, c, QPointF((kScreen.right() + kPhone.left()) / 2 + 3, 62));
}

// The colours of the application's other pictures: a dark ink and the blue accent.
const Colors& colors()
{
    static const QColor ink(0x26, 0x2a, 0x33);
    static const Colors c{QColor(0x2f, 0x7c, 0xf6), withAlpha(ink, 0.6), withAlpha(ink, 0.2), QColor(Qt::white),
                          QColor(Qt::white)};
    return c;
}

// Every picture fits this 280 × 150 box: the phone reaches 248 across and 128 down.
constexpr QSizeF kSize{280, 150};

} // namespace

// The table is built once and then reused. Each of the seven entries pairs an asset name with
// kSize and a drawing function. Each function draws with the fixed colours from colors(), whatever
// colour its caller passes.
const AssetDrawings& tipDrawings()
{
    static const AssetDrawings table = {
        {QStringLiteral("img-connect-tips-1"), {kSize, false, [](QPainter& p, const QColor&) { copyText(p, colors()); }}},
        {QStringLiteral("img-connect-tips-2"), {kSize, false, [](QPainter& p, const QColor&) { selectText(p, colors()); }}},
        {QStringLiteral("img-connect-tips-3"), {kSize, false, [](QPainter& p, const QColor&) { screenshot(p, colors()); }}},
        {QStringLiteral("img-connect-tips-4"), {kSize, false, [](QPainter& p, const QColor&) { dragFile(p, colors()); }}},
        {QStringLiteral("img-disconnect-tips-1"), {kSize, false, [](QPainter& p, const QColor&) { wakePhone(p, colors()); }}},
        {QStringLiteral("img-disconnect-tips-2"), {kSize, false, [](QPainter& p, const QColor&) { sameNetwork(p, colors()); }}},
        {QStringLiteral("img-disconnect-tips-3"), {kSize, false, [](QPainter& p, const QColor&) { sameAccount(p, colors()); }}},
    };
    return table;
}

} // namespace tn
