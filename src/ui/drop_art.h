#pragma once

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QString>

namespace tn {

// The small pictures of the drop targets and the status pill, drawn as vector shapes so they stay
// crisp at every scale: the application images "Vector", "send_success", "send_failed" and the symbols
// "exclamationmark.circle.fill" and "checkmark.circle.fill". Each is drawn in one colour.
class DropArt {
public:
    // A square icon of side `side` logical pixels in `tint`, for a screen of pixel ratio `dpr`.
    // Unknown names give a null pixmap.
    static QPixmap icon(const QString& name, qreal side, const QColor& tint, qreal dpr);
    static bool has(const QString& name);
};

} // namespace tn
