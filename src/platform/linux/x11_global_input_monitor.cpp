/*
 * Watches global mouse and keyboard input on X11 through a private xcb connection. It checks for
 * XInput 2.1, selects raw key, button and motion events on the root window for all master devices,
 * and loads the keyboard, modifier and pointer maps. A QSocketNotifier on the connection's
 * descriptor calls readEvents, which passes each queued event to handle. handle sends
 * MappingNotify to the map reloads, turns button and key events into handler calls, and only marks
 * motion as pending. Pending motion becomes one Dragged event in flushMotion, which runs before
 * the next button or key event and at the end of each read.
 */
#include "platform/linux/x11_global_input_monitor.h"

#include "core/app_logger.h"
#include "platform/linux/log_categories.h"

#include <QChar>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace tn {

namespace {

// Lock modifiers are not followed from key events: their state is read back from the server
// instead.
constexpr quint32 kLockModifiers = KeyPress::CapsLock | KeyPress::NumLock;

// xcb replies and events are malloc'd by the library and must be released with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

// The character of a Latin-1 or Unicode keysym; 0 for any other (function keys, legacy national sets).
char32_t keysymCharacter(quint32 keysym)
{
    // In these Latin-1 ranges the keysym equals the code point, e.g. 0x61 gives 'a'.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
        return keysym;
    }
    // Unicode keysyms are the code point plus 0x01000000, e.g. 0x01000100 gives U+0100.
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        return keysym - 0x01000000;
    }
    return 0;
}

PointerEvent::Button buttonKind(quint32 button)
{
    // Takes logical numbers, after the pointer map has been applied.
    switch (button) {
    case 1:
        return PointerEvent::Button::Left;
    case 3:
        return PointerEvent::Button::Right;
    default:
        return PointerEvent::Button::Other;
    }
}

bool isWheel(quint32 button)
{
    // X11 reports wheel steps as presses of buttons 4 to 7.
    return button >= 4 && button <= 7;
}

} // namespace

X11GlobalInputMonitor::X11GlobalInputMonitor(QObject* parent)
    : QObject(parent)
{
}

X11GlobalInputMonitor::~X11GlobalInputMonitor()
{
    disconnect();
}

void X11GlobalInputMonitor::failOnce(const QString& message)
{
    // failureLogged_ is set only here and never cleared, so the object logs one warning in its
    // lifetime.
    if (!failureLogged_) {
        failureLogged_ = true;
        logWarn(LogCategory::SelectionInput, message);
    }
}

bool X11GlobalInputMonitor::start(Handlers handlers)
{
    // The handlers are replaced even when already connected, so a second start swaps callbacks
    // without reconnecting.
    handlers_ = std::move(handlers);
    if (connection_) {
        return true;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        failOnce(QStringLiteral("当前会话不是 X11，无法监听全局鼠标和键盘，选中复制不可用"));
        return false;
    }
    if (!connect()) {
        // A failed connect can leave a connection object open; disconnect closes it and clears the
        // partial state.
        disconnect();
        return false;
    }
    return true;
}

void X11GlobalInputMonitor::stop()
{
    handlers_ = {};
    disconnect();
}

bool X11GlobalInputMonitor::connect()
{
    int screenIndex = 0;
    connection_ = xcb_connect(nullptr, &screenIndex);
    if (xcb_connection_has_error(connection_)) {
        failOnce(QStringLiteral("无法连接 X11 显示服务，选中复制不可用"));
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen number that xcb_connect chose from the display name.
    for (int i = 0; i < screenIndex && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        failOnce(QStringLiteral("X11 显示服务没有屏幕，选中复制不可用"));
        return false;
    }
    root_ = screens.data->root;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_input_id);
    // The server answers with its own version, capped at the 2.2 asked for.
    auto version = extension && extension->present
        ? reply(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr))
        : reply<xcb_input_xi_query_version_reply_t>(nullptr);
    // Raw events reach a root-window listener whatever the grabs only from XInput 2.1 on.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
        failOnce(QStringLiteral("X11 显示服务不支持 XInput 2.1，无法监听全局鼠标和键盘，选中复制不可用"));
        return false;
    }
    // The opcode identifies XInput GenericEvents in handle.
    xinputOpcode_ = extension->major_opcode;

    // XInput expects the mask header to be followed by mask_len 32-bit words; one word holds every
    // raw event bit used here.
    struct {
        xcb_input_event_mask_t head;
        quint32 bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    xcb_input_xi_select_events(connection_, root_, 1, &mask.head);

    // The maps are loaded before the notifier exists, so the first events that are read find them
    // filled.
    loadKeyboardMap();
    loadModifierMap();
    loadButtonMap();
    refreshLockState();
    // Sends the event selection and the queued requests; until then the server sees nothing.
    xcb_flush(connection_);

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

void X11GlobalInputMonitor::disconnect()
{
    // The notifier goes first, so the socket is not watched after xcb_disconnect closes it.
    notifier_.reset();
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    // A later start must not inherit held buttons, a pending drag or held modifiers from the old
    // connection.
    heldButtons_ = 0;
    motionPending_ = false;
    heldModifierKeys_.clear();
}

void X11GlobalInputMonitor::readEvents()
{
    // Replies read during the handlers may queue further events: poll until the queue is empty.
    while (connection_) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (!event) {
            break;
        }
        handle(event);
        std::free(event);
    }
    // Coalesced motion is reported once per batch of events, after the queue is empty.
    flushMotion();
    // After an error the connection is unusable; it is dropped and isRunning turns false.
    if (connection_ && xcb_connection_has_error(connection_)) {
        failOnce(QStringLiteral("X11 连接已断开，停止监听全局鼠标和键盘"));
        disconnect();
    }
}

void X11GlobalInputMonitor::handle(const void* data)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(data);
    // The high bit only marks events sent with SendEvent.
    const quint8 type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_KEYBOARD) {
            loadKeyboardMap();
        } else if (mapping->request == XCB_MAPPING_MODIFIER) {
            loadModifierMap();
        } else if (mapping->request == XCB_MAPPING_POINTER) {
            loadButtonMap();
        }
        return;
    }
    if (type != XCB_GE_GENERIC) {
        return;
    }
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != xinputOpcode_) {
        return;
    }
    // All raw events share the layout of the button event up to `detail`.
    const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
    switch (generic->event_type) {
    case XCB_INPUT_RAW_MOTION:
        // Motion counts only while a button is held, and stays pending until flushed.
        motionPending_ = motionPending_ || heldButtons_ != 0;
        return;
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE:
        // The drag is reported before the button event, so handlers see Dragged before Up.
        flushMotion();
        handleButton(generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS, raw->detail, raw->time);
        return;
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE:
        flushMotion();
        handleKey(generic->event_type == XCB_INPUT_RAW_KEY_PRESS, quint8(raw->detail));
        return;
    default:
        return;
    }
}

void X11GlobalInputMonitor::handleButton(bool press, quint32 physicalButton, quint32 time)
{
    // Physical buttons go through the map, e.g. a left-handed map [3,2,1] turns physical 1 into
    // logical 3, Right. Buttons outside the map pass through unchanged.
    const quint32 button = physicalButton >= 1 && physicalButton <= buttonMap_.size()
        ? buttonMap_[physicalButton - 1]
        : physicalButton;
    // 0 marks a disabled button; numbers above 31 would not fit the bit set in heldButtons_.
    if (button == 0 || isWheel(button) || button > 31) {
        return;
    }
    const QPointF position = pointerPosition();
    PointerEvent event;
    event.button = buttonKind(button);
    event.position = position;
    if (press) {
        heldButtons_ |= 1u << button;
        const QStyleHints* hints = QGuiApplication::styleHints();
        event.action = PointerEvent::Action::Down;
        event.clickCount = clicks_.press(int(button), position, time, hints->mouseDoubleClickInterval(),
                                         hints->mouseDoubleClickDistance());
    } else {
        heldButtons_ &= ~(1u << button);
        event.action = PointerEvent::Action::Up;
        event.clickCount = clicks_.countForRelease(int(button));
    }
    if (handlers_.pointer) {
        handlers_.pointer(event);
    }
}

void X11GlobalInputMonitor::flushMotion()
{
    if (!motionPending_ || !connection_) {
        return;
    }
    motionPending_ = false;
    PointerEvent event;
    event.action = PointerEvent::Action::Dragged;
    // When both buttons are held, Left wins over Right.
    event.button = (heldButtons_ & (1u << 1)) ? PointerEvent::Button::Left
        : (heldButtons_ & (1u << 3))          ? PointerEvent::Button::Right
                                              : PointerEvent::Button::Other;
    event.position = pointerPosition();
    if (handlers_.pointer) {
        handlers_.pointer(event);
    }
}

void X11GlobalInputMonitor::handleKey(bool press, quint8 keycode)
{
    // The size check covers the table being empty or short before loadModifierMap has filled it.
    const quint8 modifier = keycode < modifierOfKeycode_.size() ? modifierOfKeycode_[keycode] : 0;
    if (modifier & kLockModifiers) {
        refreshLockState();
        return;
    }
    if (modifier) {
        if (press) {
            heldModifierKeys_.insert(keycode);
        } else {
            heldModifierKeys_.remove(keycode);
        }
        return;
    }
    // Only presses of keys that are not modifiers reach the handler.
    if (!press || !handlers_.keyPress) {
        return;
    }
    KeyPress key;
    key.modifiers = lockState_;
    for (const quint8 held : heldModifierKeys_) {
        // Each held key adds its modifier bit, e.g. Shift (index 0, bit 1) and Control (index 2,
        // bit 4) give 5, on top of the lock bits.
        key.modifiers |= modifierOfKeycode_[held];
    }
    // Level-0 keysym of the keycode: rows are keysymsPerKeycode_ wide, e.g. min 8, width 7,
    // keycode 38 gives 210. A keycode below minKeycode_ wraps here, but the next line rejects it.
    const size_t index = size_t(keycode - minKeycode_) * size_t(keysymsPerKeycode_);
    if (keycode >= minKeycode_ && keysymsPerKeycode_ > 0 && index < keysyms_.size()) {
        key.baseCharacter = QChar::toLower(keysymCharacter(keysyms_[index]));
    }
    handlers_.keyPress(key);
}

QPointF X11GlobalInputMonitor::pointerPosition(quint16* mask) const
{
    // A round trip per call, so the position is where the pointer is now, not where the event
    // happened.
    auto pointer = reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!pointer) {
        return {};
    }
    if (mask) {
        *mask = pointer->mask;
    }
    // Converts to logical pixels with the primary screen's ratio, e.g. root x 3000 at ratio 2
    // gives 1500.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return QPointF(pointer->root_x, pointer->root_y) / ratio;
}

void X11GlobalInputMonitor::refreshLockState()
{
    quint16 mask = 0;
    // The query's mask carries the server's modifier state, lock bits included; the position is
    // discarded.
    pointerPosition(&mask);
    lockState_ = mask & kLockModifiers;
}

void X11GlobalInputMonitor::loadKeyboardMap()
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    // With keycodes 8 to 255 this is 248, which still fits in a quint8.
    const quint8 count = setup->max_keycode - setup->min_keycode + 1;
    auto map = reply(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    if (!map) {
        return;
    }
    keysymsPerKeycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

void X11GlobalInputMonitor::loadModifierMap()
{
    auto map = reply(xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    // 256 entries make every 8-bit keycode a valid index. Held keys are dropped because their
    // keycodes may no longer be modifiers.
    modifierOfKeycode_.assign(256, 0);
    heldModifierKeys_.clear();
    if (!map) {
        return;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            // The reply lists 8 modifiers, each with perModifier keycode slots; a zero marks an
            // unused slot.
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code != 0) {
                // A keycode listed under two modifiers keeps the later one only.
                modifierOfKeycode_[code] = quint8(1u << modifier);
            }
        }
    }
}

void X11GlobalInputMonitor::loadButtonMap()
{
    auto map = reply(xcb_get_pointer_mapping_reply(connection_, xcb_get_pointer_mapping(connection_), nullptr));
    buttonMap_.clear();
    if (map) {
        const quint8* buttons = xcb_get_pointer_mapping_map(map.get());
        // Entry i holds the logical number of physical button i+1.
        buttonMap_.assign(buttons, buttons + xcb_get_pointer_mapping_map_length(map.get()));
    }
}

GlobalInputShare& x11GlobalInput()
{
    // Both statics are built on the first call; share is constructed after monitor and so is
    // destroyed before it.
    static X11GlobalInputMonitor monitor;
    static GlobalInputShare share(monitor);
    return share;
}

} // namespace tn
