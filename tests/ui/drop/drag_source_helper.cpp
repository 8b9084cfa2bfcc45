// A program that drags files, as a file manager would: a small window that starts a drag of the files
// named on the command line, all in one drag, when the left button is pressed and moved on it. Used by the tests of
// the drop targets. Prints "ready" once its window is on screen and "done <action>" after the drag, and
// quits a few seconds later.
//
// With --link URL it drags a web link instead, as a browser offers one: the address as a uri-list, as
// text and as a piece of HTML.
//
// With --close-window TITLE it instead asks the shown top-level windows whose title begins with TITLE to
// close, as a window manager's close button would (WM_DELETE_WINDOW), and exits 0 when it found one.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { pressAt_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || dragging_
            || (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        if (!urls_.first().isLocalFile()) {
            const QString address = urls_.first().toString(QUrl::FullyEncoded);
            mime->setText(address);
            mime->setHtml(QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
        }
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
        // The target fetches the data after the drop: stay a while to answer, as a file manager would.
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
    QPoint pressAt_;
    bool dragging_ = false;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

int closeWindow(const QByteArray& title)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    int found = 1;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_property_reply_t* name =
                xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], netName, utf8, 0, 256), nullptr);
            const bool match = name
                && QByteArray(static_cast<const char*>(xcb_get_property_value(name)), xcb_get_property_value_length(name))
                       .startsWith(title);
            std::free(name);
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (match && shown) {
                xcb_client_message_event_t event = {};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = children[i];
                event.type = protocols;
                event.data.data32[0] = deleteWindow;
                event.data.data32[1] = XCB_CURRENT_TIME;
                xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
                found = 0;
            }
        }
        std::free(tree);
    }
    xcb_flush(c);
    xcb_disconnect(c);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--close-window") == 0) {
        return closeWindow(QByteArray(argv[2]));
    }
    QApplication app(argc, argv);
    QList<QUrl> urls;
    if (argc == 3 && std::strcmp(argv[1], "--link") == 0) {
        urls << QUrl(QString::fromUtf8(argv[2]));
    } else if (argc >= 2) {
        for (int i = 1; i < argc; ++i) {
            urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
        }
    } else {
        return 2;
    }
    DragSource source(urls);
    source.setWindowTitle(QStringLiteral("drag-source"));
    source.setGeometry(40, 40, 200, 150);
    source.show();
    QTimer::singleShot(200, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
