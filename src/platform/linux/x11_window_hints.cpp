/*
 * Sets X11 window-manager hints through Qt's own xcb connection and asks the X server whether a
 * compositing manager runs. Both functions take that connection from qtConnection, and on any
 * other platform plugin they do nothing or answer true. Each atom is interned anew on every call,
 * with a round trip to the server.
 */
#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tn {

namespace {

// Null when Qt runs on another platform plugin or offers no X11 interface, which callers take as
// "not on X11".
xcb_connection_t* qtConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Interns the name, creating it when absent (only_if_exists is 0), and blocks for the reply;
// XCB_NONE when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : XCB_NONE;
}

} // namespace

void WindowHints::showOnAllWorkspaces(QWindow* window)
{
    xcb_connection_t* c = qtConnection();
    if (!c || !window) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Every desktop, and the sticky state, which the toolkit merges with its own states when it maps.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    // Reads at most 64 32-bit units of the current _NET_WM_STATE.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr), &std::free);
    if (current && current->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        // The value length is in bytes, so dividing by 4 gives the atom count; an atom already
        // listed returns early, so repeated calls never add sticky twice.
        for (int i = 0; i < xcb_get_property_value_length(current.get()) / 4; ++i) {
            if (atoms[i] == sticky) {
                return;
            }
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(c);
}

bool WindowHints::hasCompositor()
{
    xcb_connection_t* c = qtConnection();
    if (!c) {
        // Other window systems composite, or (offscreen) nothing is shown on a screen at all.
        return true;
    }
    // The compositing manager of the default screen owns _NET_WM_CM_S0.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    const xcb_atom_t selection = atom(c, name.constData());
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    // A missing reply counts as no compositor.
    return owner && owner->owner != XCB_NONE;
}

} // namespace tn
