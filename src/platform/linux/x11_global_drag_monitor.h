#pragma once

#include "platform/global_drag_monitor.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace tn {

// GlobalDragMonitor over X11, on a connection of its own so its selections never mix with the
// toolkit's or another monitor's:
// - XInput2 raw button and motion events of the pointer (raw events arrive whoever grabs the pointer,
//   which a drag source does);
// - XFixes notices of a new owner of the XdndSelection: a drag source takes it when a drag begins, so
//   a new owner since the last press means a drag-and-drop is under way, and stale state from an
//   earlier drag never counts. The owner is asked for the drag's text/uri-list (unless its XdndTypeList
//   shows it has none): the drag carries files only when that list names a local file, since a browser
//   offers a dragged web link as a uri-list too. The list is asked for on this connection and read when
//   it comes, so a slow drag source never holds up the main thread; a source that does not answer
//   within 250 ms is taken to offer files (the drop rules still refuse what is not a file).
class X11GlobalDragMonitor final : public GlobalDragMonitor {
    Q_OBJECT
public:
    struct Config {
        int filesTimeoutMs = 250; // for the drag source's uri-list
        int dragSignalIntervalMs = 40; // raw motion comes at the device's rate; tell at most this often
    };

    // Null when the display cannot be reached or lacks XInput 2.1 or XFixes.
    static std::unique_ptr<X11GlobalDragMonitor> open(const char* display, QObject* parent, Config config);
    static std::unique_ptr<X11GlobalDragMonitor> open(const char* display = nullptr, QObject* parent = nullptr)
    {
        return open(display, parent, Config{});
    }
    ~X11GlobalDragMonitor() override;

    bool isAvailable() const override { return true; }
    bool dragCarriesFileUrls() const override { return drag_ == Drag::files; }

    // Whether a text/uri-list (lines of URIs, "#" comments, CRLF or LF) names a file on this machine.
    static bool holdsLocalFile(const QByteArray& uriList);

private:
    enum class Drag { none, asking, files, other };

    X11GlobalDragMonitor(xcb_connection_t* connection, QObject* parent, Config config);
    bool setUp();
    void readEvents();
    void handle(const xcb_generic_event_t* event);
    void newDragOwner(xcb_window_t owner, xcb_timestamp_t ownedSince);
    void readFiles(xcb_atom_t property);
    void classified(Drag kind);
    std::optional<bool> offersUriList(xcb_window_t window, xcb_atom_t property);
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_;
    Config config_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE; // ours: receives selection replies
    uint8_t xinputOpcode_ = 0;
    uint8_t xfixesFirstEvent_ = 0;
    xcb_atom_t xdndSelection_ = XCB_NONE;
    xcb_atom_t xdndTypeList_ = XCB_NONE;
    xcb_atom_t uriList_ = XCB_NONE;
    xcb_atom_t reply_ = XCB_NONE;
    xcb_atom_t incr_ = XCB_NONE;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* filesTimeout_ = nullptr;
    xcb_timestamp_t dragTime_ = XCB_CURRENT_TIME;
    bool leftDown_ = false;
    Drag drag_ = Drag::none;
    qint64 lastDragSignal_ = 0;
};

} // namespace tn
