#include "platform/linux/x11_global_drag_monitor.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/log_categories.h"
#include "core/main_thread.h"
#include "platform/uri_list.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace tn {

namespace {

const QString& kCategory = LogCategory::App;

// 64 KiB of a list is plenty to find a file; a longer list is judged by its complete lines.
constexpr qsizetype kMaxListBytes = 64 * 1024;

// The complete lines of a list that was cut.
QByteArray completeLines(QByteArray list)
{
    list.truncate(list.lastIndexOf('\n') + 1);
    return list;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

// Reports nothing: the session does not let one program watch the pointer or the drags of others.
class NullGlobalDragMonitor final : public GlobalDragMonitor {
public:
    using GlobalDragMonitor::GlobalDragMonitor;
    bool isAvailable() const override { return false; }
    bool dragCarriesFileUrls() const override { return false; }
};

} // namespace

std::unique_ptr<GlobalDragMonitor> createGlobalDragMonitor(QObject* parent)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto monitor = X11GlobalDragMonitor::open(nullptr, parent)) {
            return monitor;
        }
    }
    logWarn(kCategory, QStringLiteral("当前桌面会话无法观察其他程序的拖拽，拖动文件时不会自动弹出悬浮窗（平台：%1）")
                           .arg(QGuiApplication::platformName()));
    return std::make_unique<NullGlobalDragMonitor>(parent);
}

std::unique_ptr<X11GlobalDragMonitor> X11GlobalDragMonitor::open(const char* display, QObject* parent, Config config)
{
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<X11GlobalDragMonitor> monitor(new X11GlobalDragMonitor(connection, parent, config));
    if (!monitor->setUp()) {
        return nullptr;
    }
    return monitor;
}

X11GlobalDragMonitor::X11GlobalDragMonitor(xcb_connection_t* connection, QObject* parent, Config config)
    : GlobalDragMonitor(parent)
    , connection_(connection)
    , config_(config)
{
}

X11GlobalDragMonitor::~X11GlobalDragMonitor()
{
    alive_.reset(); // a lookup that ends later finds no one to tell
    delete notifier_;
    xcb_disconnect(connection_);
}

xcb_atom_t X11GlobalDragMonitor::atom(const char* name)
{
    auto r = reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_NONE;
}

bool X11GlobalDragMonitor::setUp()
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) {
        return false;
    }
    root_ = screen->root;

    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(connection_, &xcb_input_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (!xinput || !xinput->present || !xfixes || !xfixes->present) {
        logWarn(kCategory, QStringLiteral("X11 缺少 XInput 或 XFixes 扩展，无法观察全局拖拽"));
        return false;
    }
    xinputOpcode_ = xinput->major_opcode;
    xfixesFirstEvent_ = xfixes->first_event;

    // Raw events of every device need XInput 2.1; the version must be announced before selecting.
    auto xiVersion = reply(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2),
                                                            nullptr));
    if (!xiVersion || (xiVersion->major_version < 2 || (xiVersion->major_version == 2 && xiVersion->minor_version < 1))) {
        logWarn(kCategory, QStringLiteral("X11 的 XInput 版本低于 2.1，无法观察全局拖拽"));
        return false;
    }
    auto fixesVersion =
        reply(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    if (!fixesVersion) {
        return false;
    }

    xdndSelection_ = atom("XdndSelection");
    xdndTypeList_ = atom("XdndTypeList");
    uriList_ = atom("text/uri-list");
    reply_ = atom("_TARNOVELLE_DND_FILES");
    incr_ = atom("INCR");

    // A window of our own, never mapped, for selection notices and replies (a reply in parts is told
    // by changes of its property).
    window_ = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    // The pointer's raw buttons and motion, nothing of the keyboard.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
               | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
    xcb_xfixes_select_selection_input(connection_, window_, xdndSelection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(connection_);
    if (xcb_connection_has_error(connection_)) {
        return false;
    }

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    filesTimeout_ = new QTimer(this);
    filesTimeout_->setSingleShot(true);
    connect(filesTimeout_, &QTimer::timeout, this, [this] {
        if (drag_ == Drag::asking) {
            classified(Drag::files); // a silent source is given the benefit of the doubt
        }
    });
    logInfo(kCategory, QStringLiteral("已开始观察全局文件拖拽（X11）"));
    return true;
}

void X11GlobalDragMonitor::readEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
    }
    if (xcb_connection_has_error(connection_) && notifier_->isEnabled()) {
        notifier_->setEnabled(false);
        logWarn(kCategory, QStringLiteral("X11 连接已断开，停止观察全局拖拽"));
    }
}

void X11GlobalDragMonitor::handle(const xcb_generic_event_t* event)
{
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (ge->extension != xinputOpcode_) {
            return;
        }
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        switch (ge->event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS:
            if (raw->detail == 1) {
                leftDown_ = true;
                // A new gesture: whatever an earlier drag offered no longer counts.
                drag_ = Drag::none;
                ++dragSerial_;
                partsProperty_ = XCB_NONE;
                filesTimeout_->stop();
            }
            break;
        case XCB_INPUT_RAW_BUTTON_RELEASE:
            if (raw->detail == 1) {
                leftDown_ = false;
                emit leftReleased();
            }
            break;
        case XCB_INPUT_RAW_MOTION:
            if (leftDown_) {
                const qint64 now = monotonicMs();
                if (now - lastDragSignal_ >= config_.dragSignalIntervalMs) {
                    lastDragSignal_ = now;
                    emit leftDragged();
                }
            }
            break;
        default:
            break;
        }
        return;
    }
    if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notice->selection == xdndSelection_ && notice->owner != XCB_NONE) {
            newDragOwner(notice->owner, notice->selection_timestamp);
        }
        return;
    }
    if (type == XCB_SELECTION_NOTIFY) {
        // The answer to our one request: a refusal says no property (and, from some sources, no target).
        // An answer with another time belongs to an earlier drag.
        const auto* answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (answer->requestor != window_ || answer->selection != xdndSelection_ || drag_ != Drag::asking
            || (answer->time != dragTime_ && answer->time != XCB_CURRENT_TIME)) {
            return;
        }
        if (answer->property == XCB_NONE) {
            classified(Drag::other); // it has no list of files to give
        } else {
            readFiles(answer->property);
        }
        return;
    }
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (drag_ == Drag::asking && partsProperty_ != XCB_NONE && change->window == window_
            && change->atom == partsProperty_ && change->state == XCB_PROPERTY_NEW_VALUE) {
            readPart();
        }
    }
}

std::optional<bool> X11GlobalDragMonitor::offersUriList(xcb_window_t window, xcb_atom_t property)
{
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32) {
        return std::nullopt;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == uriList_) {
            return true;
        }
    }
    return false;
}

void X11GlobalDragMonitor::newDragOwner(xcb_window_t owner, xcb_timestamp_t ownedSince)
{
    // A source with more than three types lists them on its window: without a uri-list no file can come.
    if (offersUriList(owner, xdndTypeList_) == false) {
        classified(Drag::other);
        return;
    }
    // Whether it names a local file only the list tells. The source answers a request stamped with the
    // time it took the selection.
    drag_ = Drag::asking;
    ++dragSerial_;
    partsProperty_ = XCB_NONE;
    dragTime_ = ownedSince;
    xcb_delete_property(connection_, window_, reply_);
    xcb_convert_selection(connection_, window_, xdndSelection_, uriList_, reply_, ownedSince);
    xcb_flush(connection_);
    filesTimeout_->start(config_.filesTimeoutMs);
}

void X11GlobalDragMonitor::readFiles(xcb_atom_t property)
{
    auto r = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxListBytes / 4),
        nullptr));
    if (r && r->type == incr_) {
        // Sent in parts: deleting the property (above) asks for the first one.
        partsProperty_ = property;
        parts_.clear();
        return;
    }
    if (!r || r->format != 8) {
        classified(Drag::other);
        return;
    }
    QByteArray list(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
    judge(r->bytes_after > 0 ? completeLines(std::move(list)) : std::move(list));
}

void X11GlobalDragMonitor::readPart()
{
    // Read and deleted, which asks for the next part; a part larger than what is left of the cap is not
    // deleted, and the rest of the transfer is left unread.
    const qsizetype room = kMaxListBytes - parts_.size();
    auto r = reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 1, window_, partsProperty_, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>((room + 3) / 4)),
        nullptr));
    if (!r || r->type == XCB_NONE) {
        return; // gone before it was read: the next part tells again
    }
    const int length = xcb_get_property_value_length(r.get());
    if (length == 0) {
        partsProperty_ = XCB_NONE;
        judge(std::exchange(parts_, QByteArray())); // the empty part ends the transfer
        return;
    }
    if (r->format != 8) {
        partsProperty_ = XCB_NONE;
        classified(Drag::other);
        return;
    }
    parts_.append(static_cast<const char*>(xcb_get_property_value(r.get())), std::min<qsizetype>(length, room));
    if (r->bytes_after > 0 || length >= room) {
        partsProperty_ = XCB_NONE;
        judge(completeLines(std::exchange(parts_, QByteArray())));
    }
}

void X11GlobalDragMonitor::judge(QByteArray uriList)
{
    QList<QByteArray> paths = localPaths(uriList);
    if (paths.isEmpty()) {
        classified(Drag::other);
        return;
    }
    // The paths are looked up on a thread of their own. Should an earlier lookup still hang (a file
    // system that does not answer), none is started: the time-out decides.
    if (lookingUp_->exchange(true)) {
        return;
    }
    std::weak_ptr<char> alive = alive_;
    const quint64 serial = dragSerial_;
    try {
        std::thread([this, paths = std::move(paths), busy = lookingUp_, alive, serial] {
            const bool found = holdsFileOrFolder(paths);
            busy->store(false);
            MainThread::post([this, alive, serial, found] {
                if (alive.lock() && serial == dragSerial_ && drag_ == Drag::asking) {
                    classified(found ? Drag::files : Drag::other);
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        lookingUp_->store(false);
    }
}

QList<QByteArray> X11GlobalDragMonitor::localPaths(const QByteArray& uriList)
{
    QList<QByteArray> paths;
    for (const QUrl& url : parseUriList(uriList)) {
        const QString host = url.host();
        if (url.scheme() == QLatin1String("file")
            && (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            && url.path().startsWith(QLatin1Char('/'))) {
            // The bytes of the name, whatever their encoding.
            paths.append(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
        }
    }
    return paths;
}

bool X11GlobalDragMonitor::holdsFileOrFolder(const QList<QByteArray>& paths)
{
    for (const QByteArray& path : paths) {
        struct stat st{};
        if (!path.contains('\0') && ::stat(path.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            return true;
        }
    }
    return false;
}

void X11GlobalDragMonitor::classified(Drag kind)
{
    filesTimeout_->stop();
    partsProperty_ = XCB_NONE;
    drag_ = kind;
    if (kind == Drag::files && leftDown_) {
        lastDragSignal_ = monotonicMs();
        emit leftDragged();
    }
}

} // namespace tn
