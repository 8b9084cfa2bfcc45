#include "platform/linux/x11_selection_reader.h"

#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "platform/linux/log_categories.h"
#include "platform/linux/xcb_support.h"

#include <QHash>
#include <QList>
#include <QString>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <vector>

namespace tn {

namespace {

using Clock = std::chrono::steady_clock;

const QString kTextPlain = QStringLiteral("text/plain");

// The text targets in the order they are preferred; STRING is Latin-1, the others UTF-8.
const QList<QByteArray> kTextTargets{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};

// Targets that ask the owner to do something or tell about the selection, rather than name a content.
const QList<QByteArray> kSelectionRequests{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                           "INSERT_SELECTION", "INSERT_PROPERTY"};

} // namespace

struct X11SelectionReader::State {
    QByteArray selectionName;
    Config config;
    bool wantFollow = false;

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    quint32 resourceMask = 0;
    xcb_atom_t selection = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t clipboardManager = XCB_NONE;
    bool following = false;
    quint8 xfixesFirstEvent = 0;

    // The owners as XFixes reported them: the last time an owner went away, and the last claim.
    std::optional<xcb_timestamp_t> goneAt;
    xcb_window_t claimOwner = XCB_NONE;
    bool claimAfterGone = false;

    // The owner given up on last, and the last one named in a warning.
    xcb_window_t silentOwner = XCB_NONE;
    Clock::time_point silentSince;
    xcb_window_t warnedOwner = XCB_NONE;

    QHash<xcb_atom_t, QByteArray> atomNames;

    ~State() { disconnect(); }

    bool connect()
    {
        if (c && !xcb_connection_has_error(c)) {
            return true;
        }
        disconnect();
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c)) {
            disconnect();
            return false;
        }
        resourceMask = xcb_get_setup(c)->resource_id_mask;
        root = rootOfScreen(c, screenNumber);
        if (root == XCB_NONE) {
            disconnect();
            return false;
        }
        createWindow();
        const QList<QByteArray> names{selectionName, "TARNOVELLE_SELECTION", "TARGETS", "INCR", "CLIPBOARD_MANAGER"};
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray& name : names) {
            cookies.push_back(xcb_intern_atom(c, 0, quint16(name.size()), name.constData()));
        }
        std::vector<xcb_atom_t> atoms;
        for (const auto& cookie : cookies) {
            XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
            atoms.push_back(reply ? reply->atom : XCB_NONE);
        }
        selection = atoms[0];
        property = atoms[1];
        targets = atoms[2];
        incr = atoms[3];
        clipboardManager = atoms[4];
        if (selection == XCB_NONE || property == XCB_NONE || targets == XCB_NONE) {
            disconnect();
            return false;
        }
        if (wantFollow) {
            follow();
        }
        xcb_flush(c);
        return true;
    }

    // The window the owners answer on; it receives the data as a property.
    void createWindow()
    {
        window = xcb_generate_id(c);
        const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE; // INCR transfers
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }

    void renewWindow()
    {
        xcb_destroy_window(c, window);
        createWindow();
        if (following) {
            following = false;
            follow(); // the owners are followed through the window
        }
        xcb_flush(c);
    }

    void disconnect()
    {
        if (c) {
            xcb_disconnect(c);
        }
        c = nullptr;
        window = XCB_NONE;
        following = false;
        goneAt.reset();
        claimOwner = XCB_NONE;
        claimAfterGone = false;
        atomNames.clear();
    }

    void follow()
    {
        if (following) {
            return;
        }
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!extension || !extension->present) {
            return;
        }
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (!version) {
            return;
        }
        xfixesFirstEvent = extension->first_event;
        xcb_xfixes_select_selection_input(c, window, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        following = true;
    }

    void handle(const xcb_generic_event_t* event)
    {
        if (!following || (event->response_type & 0x7f) != xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            return;
        }
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection) {
            return;
        }
        switch (notify->subtype) {
        case XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER:
            // Only the first claim after an owner went away can be a take-over.
            claimOwner = notify->owner;
            claimAfterGone = notify->owner != XCB_NONE && goneAt
                && quint32(notify->timestamp - *goneAt) <= quint32(config.takeOverGap.count());
            goneAt.reset();
            break;
        case XCB_XFIXES_SELECTION_EVENT_SELECTION_WINDOW_DESTROY:
        case XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE:
            goneAt = notify->timestamp;
            claimOwner = XCB_NONE;
            claimAfterGone = false;
            break;
        default:
            break;
        }
    }

    void drainEvents()
    {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> event(raw);
            handle(event.get());
        }
    }

    // The first event that `wanted` accepts, handling the others; none at the deadline.
    template <typename Wanted>
    XcbReply<xcb_generic_event_t> waitForEvent(Wanted wanted, Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
                XcbReply<xcb_generic_event_t> event(raw);
                if (wanted(event.get())) {
                    return event;
                }
                handle(event.get());
            }
            if (xcb_connection_has_error(c)) {
                return nullptr;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return nullptr;
            }
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left));
        }
    }

    xcb_window_t ownerOf(xcb_atom_t name)
    {
        XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, name), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    // Windows of one client share the bits above the server's resource mask.
    bool sameClient(xcb_window_t a, xcb_window_t b) const
    {
        return a != XCB_NONE && b != XCB_NONE && (a & ~resourceMask) == (b & ~resourceMask);
    }

    void giveUpOn(xcb_window_t owner)
    {
        silentOwner = owner;
        silentSince = Clock::now();
        if (warnedOwner != owner) {
            warnedOwner = owner;
            logWarn(LogCategory::SelectionReading, QStringLiteral("%1 的所有者（窗口 0x%2）%3ms 内未应答，放弃读取")
                                                       .arg(QString::fromLatin1(selectionName))
                                                       .arg(owner, 0, 16)
                                                       .arg(config.answerDeadline.count()));
        }
    }

    void read(const Pasteboard::Inspect& inspect);
};

namespace {

// The content of the selection while one owner holds it, read over the state's connection.
class X11Content final : public PasteboardContent {
public:
    X11Content(X11SelectionReader::State& state, xcb_window_t owner, bool heldByManager)
        : s_(state)
        , owner_(owner)
        , heldByManager_(heldByManager)
    {
    }

    bool isHeldByClipboardManager() const override { return heldByManager_; }

    QStringList formats() override
    {
        loadTargets();
        return formats_;
    }

    Fetch fetch(const QString& format, qint64 maxBytes, QByteArray& bytes) override
    {
        bytes.clear();
        loadTargets();
        if (format == kTextPlain) {
            if (textTarget_ == XCB_NONE) {
                return Fetch::Failed;
            }
            const Fetch fetched = convert(textTarget_, maxBytes, bytes);
            if (textIsLatin1_ && fetched != Fetch::Failed) {
                bytes = QString::fromLatin1(bytes).toUtf8();
            }
            return fetched;
        }
        const auto target = targetsByFormat_.constFind(format);
        if (target == targetsByFormat_.cend()) {
            return Fetch::Failed;
        }
        return convert(*target, maxBytes, bytes);
    }

private:
    void loadTargets()
    {
        if (targetsLoaded_) {
            return;
        }
        targetsLoaded_ = true;
        QByteArray list;
        if (convert(s_.targets, 64 * 1024, list) != Fetch::Data) {
            return;
        }
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.constData());
        const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
        std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
        for (qsizetype i = 0; i < count; ++i) {
            if (atoms[i] != XCB_NONE && !s_.atomNames.contains(atoms[i])) {
                asked.emplace_back(atoms[i], xcb_get_atom_name(s_.c, atoms[i]));
            }
        }
        for (const auto& [atom, cookie] : asked) {
            XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(s_.c, cookie, nullptr));
            s_.atomNames.insert(atom, reply ? QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                                            : QByteArray());
        }
        int textRank = int(kTextTargets.size());
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray name = s_.atomNames.value(atoms[i]);
            if (const int rank = int(kTextTargets.indexOf(name)); rank >= 0) {
                if (rank < textRank) {
                    textRank = rank;
                    textTarget_ = atoms[i];
                    textIsLatin1_ = name == "STRING";
                }
                continue;
            }
            // Every other target is offered under its own name (a MIME type, or a marker such as a
            // password manager's hint), except the selection's own requests and the other text forms.
            if (name.isEmpty() || kSelectionRequests.contains(name) || name.startsWith("text/plain")) {
                continue;
            }
            const QString format = QString::fromLatin1(name);
            if (!targetsByFormat_.contains(format)) {
                targetsByFormat_.insert(format, atoms[i]);
                formats_ << format;
            }
        }
        if (textTarget_ != XCB_NONE) {
            formats_ << kTextPlain;
        }
    }

    // Asks the owner for the target and reads the answer, at most maxBytes of it.
    Fetch convert(xcb_atom_t target, qint64 maxBytes, QByteArray& bytes)
    {
        bytes.clear();
        if (gaveUp_) {
            return Fetch::Failed;
        }
        xcb_connection_t* c = s_.c;
        xcb_delete_property(c, s_.window, s_.property);
        xcb_convert_selection(c, s_.window, s_.selection, target, s_.property, XCB_CURRENT_TIME);
        xcb_flush(c);
        const auto answer = s_.waitForEvent(
            [&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                return notify->requestor == s_.window && notify->selection == s_.selection && notify->target == target;
            },
            Clock::now() + s_.config.answerDeadline);
        if (!answer) {
            giveUp();
            return Fetch::Failed;
        }
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get())->property == XCB_NONE) {
            return Fetch::Failed; // refused
        }
        XcbReply<xcb_get_property_reply_t> reply(getProperty(false, maxBytes));
        if (!reply) {
            return Fetch::Failed;
        }
        if (reply->type == s_.incr && s_.incr != XCB_NONE) {
            return readIncrementally(maxBytes, bytes);
        }
        const Fetch fetched = take(reply.get(), maxBytes, bytes);
        xcb_delete_property(c, s_.window, s_.property);
        xcb_flush(c);
        return fetched;
    }

    // INCR: each deletion of the property asks the owner for the next piece; an empty piece ends.
    Fetch readIncrementally(qint64 maxBytes, QByteArray& bytes)
    {
        xcb_connection_t* c = s_.c;
        xcb_delete_property(c, s_.window, s_.property);
        xcb_flush(c);
        for (;;) {
            const auto piece = s_.waitForEvent(
                [&](const xcb_generic_event_t* event) {
                    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                        return false;
                    }
                    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                    return notify->window == s_.window && notify->atom == s_.property
                        && notify->state == XCB_PROPERTY_NEW_VALUE;
                },
                Clock::now() + s_.config.answerDeadline);
            if (!piece) {
                giveUp();
                return Fetch::Failed;
            }
            XcbReply<xcb_get_property_reply_t> reply(getProperty(true, maxBytes - bytes.size()));
            if (!reply) {
                return Fetch::Failed;
            }
            const int length = xcb_get_property_value_length(reply.get());
            if (length == 0 && reply->bytes_after == 0) {
                return Fetch::Data;
            }
            QByteArray more;
            if (take(reply.get(), maxBytes - bytes.size(), more) == Fetch::TooLarge) {
                bytes += more;
                // ICCCM has no way to stop a transfer: the window goes, so that the rest the owner may
                // still send lands nowhere, and later reads use a new one.
                s_.renewWindow();
                return Fetch::TooLarge;
            }
            bytes += more;
        }
    }

    xcb_get_property_reply_t* getProperty(bool deleteIt, qint64 maxBytes)
    {
        // One 32-bit unit more than maxBytes tells whether there is more.
        const quint32 units = quint32(std::min<qint64>(maxBytes / 4 + 1, 0x3fffffff));
        return xcb_get_property_reply(s_.c, xcb_get_property(s_.c, deleteIt, s_.window, s_.property,
                                                             XCB_GET_PROPERTY_TYPE_ANY, 0, units),
                                      nullptr);
    }

    static Fetch take(xcb_get_property_reply_t* reply, qint64 maxBytes, QByteArray& bytes)
    {
        const int length = xcb_get_property_value_length(reply);
        bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
        if (qint64(length) + reply->bytes_after > maxBytes) {
            bytes.truncate(maxBytes);
            return Fetch::TooLarge;
        }
        return Fetch::Data;
    }

    // An owner that misses the deadline may still answer later, or (in an INCR transfer) send its next
    // piece when the property is next deleted: the window goes, so that nothing it sends reaches a later
    // read.
    void giveUp()
    {
        gaveUp_ = true;
        s_.giveUpOn(owner_);
        s_.renewWindow();
    }

    X11SelectionReader::State& s_;
    xcb_window_t owner_;
    bool heldByManager_;
    bool gaveUp_ = false;
    bool targetsLoaded_ = false;
    QStringList formats_;
    QHash<QString, xcb_atom_t> targetsByFormat_;
    xcb_atom_t textTarget_ = XCB_NONE;
    bool textIsLatin1_ = false;
};

} // namespace

void X11SelectionReader::State::read(const Pasteboard::Inspect& inspect)
{
    if (!connect()) {
        inspect(nullptr);
        return;
    }
    const xcb_window_t owner = ownerOf(selection);
    const xcb_window_t manager = following ? ownerOf(clipboardManager) : XCB_NONE;
    drainEvents(); // every owner change before the answers above is known now
    if (owner == XCB_NONE) {
        inspect(nullptr);
        return;
    }
    if (owner == silentOwner && Clock::now() - silentSince < config.silentOwnerPause) {
        inspect(nullptr);
        return;
    }
    silentOwner = XCB_NONE;
    const bool heldByManager = following && ((owner == claimOwner && claimAfterGone) || sameClient(owner, manager));
    X11Content content(*this, owner, heldByManager);
    inspect(&content);
    if (!xcb_connection_has_error(c)) {
        xcb_delete_property(c, window, property);
        xcb_flush(c);
    }
}

X11SelectionReader::X11SelectionReader(QByteArray selection, Config config)
    : state_(std::make_unique<State>())
    , worker_(std::make_unique<SerialQueue>("tarnovelle.selectionRead"))
{
    state_->selectionName = std::move(selection);
    state_->config = config;
}

X11SelectionReader::~X11SelectionReader()
{
    worker_.reset(); // runs what is queued, then the state can go
}

void X11SelectionReader::followOwners()
{
    worker_->async([state = state_.get()] {
        state->wantFollow = true;
        if (state->connect()) {
            state->follow();
            xcb_flush(state->c);
        }
    });
}

void X11SelectionReader::read(Pasteboard::Inspect inspect, std::function<void()> done)
{
    worker_->async([state = state_.get(), inspect = std::move(inspect), done = std::move(done)]() mutable {
        state->read(inspect);
        MainThread::post(std::move(done));
    });
}

} // namespace tn
