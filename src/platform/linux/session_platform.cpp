/*
 * Decides from the session's environment and the process's own command line whether to add the xcb
 * platform arguments; the result is empty when nothing should change.
 */
#include "platform/linux/session_platform.h"

namespace tn {

QStringList x11PlatformArguments(const QProcessEnvironment& environment, const QStringList& arguments)
{
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!wayland || environment.value(QStringLiteral("DISPLAY")).isEmpty()
        || !environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) {
        return {};
    }
    // Either spelling counts as the user's choice, whatever value follows it.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) {
            return {};
        }
    }
    return {QStringLiteral("-platform"), QStringLiteral("xcb")};
}

} // namespace tn
