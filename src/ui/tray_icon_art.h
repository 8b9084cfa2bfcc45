#pragma once

#include <QIcon>

namespace tn {

// The tray item's picture: a link glyph, solid while a phone is connected, hollow otherwise.
QIcon trayIconArt(bool connected);

} // namespace tn
