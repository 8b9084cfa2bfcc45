#pragma once

#include "platform/global_drag_monitor.h"

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <atomic>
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
//   shows it has none): the drag carries files only when that list names an existing regular file or
//   folder on this machine, since a browser offers a dragged web link as a uri-list too. The list is
//   asked for on this connection and read when it comes, in one piece or in parts (INCR), no further
//   than its first 64 KiB; the paths it names are looked up (stat, never opened) on a thread of their
//   own, so that neither a slow drag source nor a slow file system holds up the main thread. A drag
//   not judged within 250 ms is taken to offer files (the drop rules still refuse what is not a file).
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

    // The paths (as bytes, percent-decoded) of the file URLs of this machine that a text/uri-list (lines
    // of URIs, "#" comments, CRLF or LF) names, by their form alone.
    static QList<QByteArray> localPaths(const QByteArray& uriList);
    // Whether one of the paths is an existing regular file or folder (links followed). It looks each up
    // without opening it, and may wait on a slow file system: never on the main thread.
    static bool holdsFileOrFolder(const QList<QByteArray>& paths);

    // A drag began whose list is still being read or looked up.
    bool isJudgingDrag() const { return drag_ == Drag::asking; }

private:
    enum class Drag { none, asking, files, other };

    X11GlobalDragMonitor(xcb_connection_t* connection, QObject* parent, Config config);
    bool setUp();
    void readEvents();
    void handle(const xcb_generic_event_t* event);
    void newDragOwner(xcb_window_t owner, xcb_timestamp_t ownedSince);
    void readFiles(xcb_atom_t property);
    void readPart();
    void judge(QByteArray uriList);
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
    quint64 dragSerial_ = 0; // which drag a lookup's answer belongs to
    // The list arriving in parts (INCR): the property it comes in, and what came so far.
    xcb_atom_t partsProperty_ = XCB_NONE;
    QByteArray parts_;
    // At most one lookup runs at a time; the flag is shared with its thread, which may outlive us.
    std::shared_ptr<std::atomic<bool>> lookingUp_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    qint64 lastDragSignal_ = 0;
};

} // namespace tn
