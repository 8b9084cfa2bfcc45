#include "platform/linux/x11_desktop.h"

#include "platform/linux/xcb_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>

#include <xcb/xcb.h>

namespace tn {

namespace {

// Takes the reply of a request; an error (a window that is gone) is dropped here rather than left queued.
template <typename T, typename Cookie>
XcbReply<T> take(T* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    XcbReply<T> reply(replyOf(c, cookie, &error));
    std::free(error);
    return reply;
}

// A connection of our own to the X server the application shows its windows on, used only for requests
// whose answers the main thread waits for. (Every answer on Qt's connection would also wake Qt's event-reader
// thread, and through it the main thread once more.) Made on first use; made again after the server broke it.
class QueryConnection {
public:
    static QueryConnection& instance()
    {
        static QueryConnection connection;
        return connection;
    }
    ~QueryConnection() { close(); }

    // The connection and the root window of its screen; none when there is no X server to talk to.
    std::optional<std::pair<xcb_connection_t*, xcb_window_t>> get()
    {
        if (connection_ && xcb_connection_has_error(connection_)) {
            close();
        }
        if (!connection_) {
            int screenNumber = 0;
            connection_ = xcb_connect(nullptr, &screenNumber);
            if (xcb_connection_has_error(connection_)) {
                close();
                return std::nullopt;
            }
            root_ = rootOfScreen(connection_, screenNumber);
        }
        if (!root_) {
            return std::nullopt;
        }
        return std::pair{connection_, root_};
    }

private:
    void close()
    {
        if (connection_) {
            xcb_disconnect(connection_);
        }
        connection_ = nullptr;
        root_ = 0;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

// The query connection, the root window and the primary screen's device pixel ratio; none unless the
// application runs on the xcb platform.
struct X11Session {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    double pixelRatio = 1;

    static std::optional<X11Session> current()
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            || QGuiApplication::platformName() != QLatin1String("xcb")) {
            return std::nullopt;
        }
        const auto connection = QueryConnection::instance().get();
        if (!connection) {
            return std::nullopt;
        }
        const QScreen* primary = QGuiApplication::primaryScreen();
        return X11Session{connection->first, connection->second, primary ? primary->devicePixelRatio() : 1.0};
    }
};

} // namespace

std::optional<PointerReading> PointerStateX11::read()
{
    const auto session = X11Session::current();
    if (!session) {
        return std::nullopt;
    }
    const auto reply = take(xcb_query_pointer_reply, session->connection, xcb_query_pointer(session->connection, session->root));
    if (!reply) {
        return std::nullopt;
    }
    PointerReading reading;
    reading.position = QPointF(reply->root_x, reply->root_y) / session->pixelRatio;
    const uint16_t mask = reply->mask;
    reading.buttons = ((mask & XCB_BUTTON_MASK_1) ? 1u : 0u) | ((mask & XCB_BUTTON_MASK_2) ? 2u : 0u)
        | ((mask & XCB_BUTTON_MASK_3) ? 4u : 0u);
    return reading;
}

std::optional<quint32> WindowAtPointX11::windowAt(const QPoint& point)
{
    const auto session = X11Session::current();
    if (!session) {
        return std::nullopt;
    }
    const auto x = static_cast<int16_t>(std::lround(point.x() * session->pixelRatio));
    const auto y = static_cast<int16_t>(std::lround(point.y() * session->pixelRatio));
    const auto reply = take(xcb_translate_coordinates_reply, session->connection,
                            xcb_translate_coordinates(session->connection, session->root, session->root, x, y));
    if (!reply || reply->child == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return reply->child;
}

std::optional<QRect> WindowBoundsX11::bounds(quint32 windowId)
{
    const auto session = X11Session::current();
    if (!session || windowId == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    xcb_connection_t* c = session->connection;
    // Both requests go out before either answer is awaited.
    const auto geometryCookie = xcb_get_geometry(c, windowId);
    const auto originCookie = xcb_translate_coordinates(c, windowId, session->root, 0, 0);
    const auto geometry = take(xcb_get_geometry_reply, c, geometryCookie);
    const auto origin = take(xcb_translate_coordinates_reply, c, originCookie);
    if (!geometry || !origin) {
        return std::nullopt;
    }
    const double ratio = session->pixelRatio;
    // Whole logical pixels that cover the window.
    const int left = static_cast<int>(std::floor(origin->dst_x / ratio));
    const int top = static_cast<int>(std::floor(origin->dst_y / ratio));
    const int right = static_cast<int>(std::ceil((origin->dst_x + geometry->width) / ratio));
    const int bottom = static_cast<int>(std::ceil((origin->dst_y + geometry->height) / ratio));
    return QRect(left, top, right - left, bottom - top);
}

} // namespace tn
