#pragma once

#include "platform/global_drag_monitor.h"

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
//   earlier drag never counts. Its offered types come from the owner's XdndTypeList, else from asking
//   the owner for TARGETS; a source that answers neither within 50 ms is taken to offer files (the drop
//   rules still refuse what is not a file).
class X11GlobalDragMonitor final : public GlobalDragMonitor {
    Q_OBJECT
public:
    struct Config {
        int typesTimeoutMs = 50;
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

private:
    enum class Drag { none, asking, files, other };

    X11GlobalDragMonitor(xcb_connection_t* connection, QObject* parent, Config config);
    bool setUp();
    void readEvents();
    void handle(const xcb_generic_event_t* event);
    void newDragOwner(xcb_window_t owner, xcb_timestamp_t time);
    void classified(Drag kind);
    std::optional<bool> offersFiles(xcb_window_t window, xcb_atom_t property);
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_;
    Config config_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE; // ours: receives selection replies
    uint8_t xinputOpcode_ = 0;
    uint8_t xfixesFirstEvent_ = 0;
    xcb_atom_t xdndSelection_ = XCB_NONE;
    xcb_atom_t xdndTypeList_ = XCB_NONE;
    xcb_atom_t targets_ = XCB_NONE;
    xcb_atom_t uriList_ = XCB_NONE;
    xcb_atom_t reply_ = XCB_NONE;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* typesTimeout_ = nullptr;
    bool leftDown_ = false;
    Drag drag_ = Drag::none;
    qint64 lastDragSignal_ = 0;
};

} // namespace tn
