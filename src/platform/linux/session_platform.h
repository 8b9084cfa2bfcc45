#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace tn {

// The arguments that make Qt run on X11 in a Wayland session: there a Qt application on the Wayland
// platform sees the clipboard only while one of its windows has focus and no global pointer at all, while
// as an X11 client of XWayland it sees the clipboard (which the compositor mirrors to X11 clients), the
// tray and the selection as far as XWayland allows. {"-platform", "xcb"} when the session is a Wayland
// one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"), an X server is there (DISPLAY set) and the user
// chose no platform (neither QT_QPA_PLATFORM nor -platform among the arguments); none otherwise.
QStringList x11PlatformArguments(const QProcessEnvironment& environment, const QStringList& arguments);

} // namespace tn
