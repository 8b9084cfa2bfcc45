#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>

#include <map>

class QPainter;

namespace tn {

// One drawing of the application's images and symbols (Assets): its natural size in logical pixels and
// a function painting it in those units.
struct AssetDrawing {
    QSizeF size;
    bool tinted; // a symbol, or an image drawn in one colour: painted in the colour it is given
    void (*draw)(QPainter& p, const QColor& color);
};

using AssetDrawings = std::map<QString, AssetDrawing>;

// The drawings of the drop targets and the status pill: "Vector", "send_success", "send_failed",
// "exclamationmark.circle.fill", "checkmark.circle.fill".
const AssetDrawings& dropTargetDrawings();
// The pictures of the home page's tips, for a 280 × 150 frame: "img-connect-tips-1" … "-4",
// "img-disconnect-tips-1" … "-3".
const AssetDrawings& tipDrawings();

} // namespace tn
