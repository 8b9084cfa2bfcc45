/*
 * Reads the active window from the root window's _NET_ACTIVE_WINDOW over Qt's own X11 connection,
 * then that window's WM_CLASS class string and _NET_WM_PID. Both atoms are interned once per
 * process, on the first call's connection. A missing connection, screen, active-window atom or
 * active window gives none; a missing class leaves the identifier empty.
 */
#include "platform/linux/x11_active_app_provider.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tn {

namespace {

using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // only_if_exists is set, so a name the server has never interned yields NONE instead of a new
    // atom.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, quint16(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

PropertyReply property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                       quint32 maxWords)
{
    return PropertyReply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, maxWords), nullptr),
        &std::free);
}

quint32 firstCardinal(const PropertyReply& reply)
{
    // Anything but a 32-bit value of at least four bytes reads as 0, which is also
    // XCB_WINDOW_NONE.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

} // namespace

std::optional<ActiveApp> X11ActiveAppProvider::activeApplication() const
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    static const xcb_atom_t activeWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen || activeWindowAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }

    const xcb_window_t window =
        firstCardinal(property(connection, screen->root, activeWindowAtom, XCB_ATOM_WINDOW, 1));
    if (window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }

    ActiveApp app;
    // WM_CLASS is "instance\0class\0"; the class names the application.
    if (const PropertyReply wmClass = property(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
        wmClass && wmClass->format == 8) {
        const char* data = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        const int length = xcb_get_property_value_length(wmClass.get());
        const char* instanceEnd = static_cast<const char*>(std::memchr(data, '\0', size_t(length)));
        // Needs a byte after the instance's NUL: "xterm\0XTerm\0" gives "XTerm"; no NUL, or
        // nothing after it, leaves the identifier empty.
        if (instanceEnd && instanceEnd + 1 < data + length) {
            const char* cls = instanceEnd + 1;
            // qstrnlen stops at the value's end when the class lacks its NUL, as when the 64-word
            // read cuts it off.
            app.identifier = QString::fromLocal8Bit(cls, qstrnlen(cls, size_t(data + length - cls)));
        }
    }
    if (pidAtom != XCB_ATOM_NONE) {
        app.pid = firstCardinal(property(connection, window, pidAtom, XCB_ATOM_CARDINAL, 1));
    }
    return app;
}

} // namespace tn
