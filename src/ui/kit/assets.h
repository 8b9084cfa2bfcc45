#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace tn {

// The application's images and symbols, drawn as vectors so they stay sharp at every scale:
// "webSocket_connect", "webSocket_disconnect" (the tray item), "img-login-tips" (the sign-in hint),
// "AppIcon", the version row's "vision_default", "vision_check", "vision_download" and
// "vision_down_failed", the avatar placeholder "user-icon" (drawn in the colour it is given), and the
// symbols "info.circle", "house.fill", "gearshape.fill", "person.fill",
// "exclamationmark.triangle.fill", "xmark"; the drawings of the drop targets and the tips pictures of the
// home page (asset_drawings.h).
// Symbols take the colour they are given; images have their own colours. Main thread only.
namespace Assets {

inline constexpr const char* AppIcon = "AppIcon";

// Whether there is an image or symbol of this name.
bool has(const QString& name);
// The natural size of an image (logical pixels); symbols are square and scale freely.
QSizeF naturalSize(const QString& name);
// Paints the image or symbol into rect, aspect fit and centred. False for an unknown name.
bool paint(const QString& name, QPainter& painter, const QRectF& rect, const QColor& color = Qt::black);
// A pixmap of logicalSize for the device pixel ratio; null for an unknown name.
QPixmap pixmap(const QString& name, const QSize& logicalSize, qreal devicePixelRatio, const QColor& color = Qt::black);
// An icon with pixmaps from 16 to 512 device pixels; null for an unknown name.
QIcon icon(const QString& name, const QColor& color = Qt::black);

} // namespace Assets
} // namespace tn
