#pragma once

#include <QPalette>
#include <QPixmap>
#include <QString>

namespace tn {

// The pictures of the home page's tips ("img-connect-tips-1" … "-4", "img-disconnect-tips-1" … "-3"):
// a computer and a phone and what passes between them, drawn as vector shapes for a 280 × 150 frame in
// the palette's colours, so they stay crisp at every scale and follow light and dark themes.
class TipArt {
public:
    static constexpr int Width = 280;
    static constexpr int Height = 150;

    // The picture at 280 × 150 logical pixels; a null pixmap for an unknown name.
    static QPixmap picture(const QString& name, const QPalette& palette, qreal dpr);
};

} // namespace tn
