/*
 * Trust holds exactly while Qt's platform plugin is xcb.
 */
#include "platform/linux/x11_accessibility_trust.h"

#include <QGuiApplication>

namespace tn {

bool X11AccessibilityTrust::isTrusted() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace tn
