// The Qt platform chosen for the session: X11 in a Wayland session with XWayland, unless the user chose.
#include "platform/linux/session_platform.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tn;

TEST(SessionPlatform, X11InAWaylandSessionWithXWaylandUnlessTheUserChose)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        QStringList arguments;
        bool x11;
    };
    const QStringList none;
    const std::vector<Case> cases{
        {"GNOME on Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, none, true},
        {"only the session type says Wayland", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, none, true},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, none, false},
        {"the user chose Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, none, false},
        {"the user chose on the command line", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {QStringLiteral("tarnovelle"), QStringLiteral("-platform"), QStringLiteral("wayland")}, false},
        {"an X11 session: Qt's own choice stands", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.environment) {
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        const QStringList expected = c.x11 ? QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} : QStringList{};
        EXPECT_EQ(x11PlatformArguments(environment, c.arguments), expected);
    }
}
