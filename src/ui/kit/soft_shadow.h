#pragma once

#include <QImage>
#include <QSize>

namespace tn {

// Soft drop shadows for painted plates (the window system gives none to a frameless, painted window).
class SoftShadow {
public:
    // How far a shadow of this blur radius reaches beyond its shape, in logical pixels.
    static int spread(int blurRadius) { return blurRadius; }
    // A black, blurred rounded rectangle the size of `plate` plus spread() on every side, opaque at its
    // core: draw it with the painter's opacity set to the shadow's strength.
    static QImage roundedRect(QSize plate, qreal radius, int blurRadius, qreal dpr);
};

} // namespace tn
