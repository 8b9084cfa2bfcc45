#pragma once

#include "platform/global_input_monitor.h"
#include "platform/global_input_share.h"
#include "platform/linux/click_counter.h"

#include <QObject>
#include <QSet>

#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace tn {

// Global input on X11: XInput2 raw events (button press and release, motion, key press and release)
// selected on the root window over an xcb connection of its own, read on the main thread when its socket
// is readable. Raw events arrive for every window, ours included, and for synthetic (XTest) input.
//
// - Pointer: the position is the pointer's at reading time (xcb_query_pointer), in logical pixels; buttons
//   go through the pointer's button map; 1 is left, 3 right, 4 to 7 (the wheel) are dropped, the rest
//   "other". Motion while a button is held is a drag; runs of motion are merged into one Dragged event.
//   Click counts are made up with the desktop's double-click interval and distance (QStyleHints).
// - Keys: held modifier keys are followed from the raw events, Caps Lock and Num Lock from the server's
//   state after a lock key changes; the key's level-0 keysym comes from the core keyboard map (refreshed on
//   MappingNotify). Key presses are handed on and forgotten: nothing about them is logged or kept.
//
// Outside an X11 session, or without XInput 2.1, start() logs once and returns false. A broken
// connection stops the monitor with one warning. Main thread only.
class X11GlobalInputMonitor final : public QObject, public GlobalInputMonitor {
    Q_OBJECT

public:
    explicit X11GlobalInputMonitor(QObject* parent = nullptr);
    ~X11GlobalInputMonitor() override;

    bool start(Handlers handlers) override;
    void stop() override;
    bool isRunning() const override { return connection_ != nullptr; }

private:
    bool connect();
    void disconnect();
    void readEvents();
    void handle(const void* event); // one xcb event
    void handleButton(bool press, quint32 physicalButton, quint32 time);
    void handleKey(bool press, quint8 keycode);
    void flushMotion();
    QPointF pointerPosition(quint16* mask = nullptr) const;
    void loadKeyboardMap();
    void loadModifierMap();
    void loadButtonMap();
    void refreshLockState();
    void failOnce(const QString& message);

    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    quint8 xinputOpcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    Handlers handlers_;
    bool failureLogged_ = false;

    ClickCounter clicks_;
    quint32 heldButtons_ = 0; // bit n: logical button n
    bool motionPending_ = false;

    quint8 minKeycode_ = 0;
    int keysymsPerKeycode_ = 0;
    std::vector<quint32> keysyms_;
    std::vector<quint8> modifierOfKeycode_; // index keycode: modifier bit, 0 for none
    QSet<quint8> heldModifierKeys_;
    quint32 lockState_ = 0; // CapsLock and NumLock as last read
    std::vector<quint8> buttonMap_;
};

// The session's global input for the whole application, on one X connection: selection auto-copy and the
// screenshot triggers each take a client of it. Made on first use; main thread.
GlobalInputShare& x11GlobalInput();

} // namespace tn
