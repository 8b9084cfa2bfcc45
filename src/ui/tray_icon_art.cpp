/*
 * Builds the tray icon from six square pixmaps of 16 to 64 pixels. Each is a rounded phone outline
 * with a dot near its bottom: green with a lighter green fill when connected, grey and unfilled
 * otherwise.
 */
#include "ui/tray_icon_art.h"

#include <QPainter>
#include <QPixmap>

namespace tn {

QIcon trayIconArt(bool connected)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        const QColor ink = connected ? QColor(0x2e, 0x9d, 0x5b) : QColor(0x80, 0x80, 0x80);
        // A phone outline with a signal dot.
        QPen pen(ink, qMax<qreal>(1.5, s / 12));
        p.setPen(pen);
        p.setBrush(connected ? ink.lighter(170) : Qt::NoBrush);
        const QRectF body(s * 0.28, s * 0.1, s * 0.44, s * 0.8);
        p.drawRoundedRect(body, s * 0.08, s * 0.08);
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(s * 0.5, s * 0.78), s * 0.05, s * 0.05);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tn
