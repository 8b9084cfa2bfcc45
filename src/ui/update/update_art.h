#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tn {

// The images of the settings page and its version row, drawn as vectors so they stay sharp at every
// pixel ratio:
//   "vision_default"  the check-for-updates arrow (grey), "vision_check" the same arrow in blue (it
//   spins while a check runs), "vision_download" a blue disc with a down arrow, "vision_down_failed" a
//   red disc with an exclamation mark, "user-icon" a person in a circle, and the symbols
//   "exclamationmark.triangle.fill" and "xmark".
// Monochrome images ("user-icon", "xmark", "exclamationmark.triangle.fill") take their colour from tint.
// Unknown names draw nothing.
void paintUpdateArt(QPainter& painter, const QString& name, const QRectF& box, const QColor& tint = QColor());

// The same as a pixmap of the given logical size at a pixel ratio.
QPixmap updateArtPixmap(const QString& name, QSize size, qreal devicePixelRatio, const QColor& tint = QColor());

} // namespace tn
