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
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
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

// How long a window left with a request out is kept, and the most kept at once.
constexpr auto kSetAsideWindowLife = std::chrono::seconds(30);
constexpr std::size_t kMaxSetAsideWindows = 16;

// What a request asks for: it decides the form an answer must have, and how long it may take.
enum class Kind { Targets, Text, Image, Other };

// An atom name another program chose, fit for a log line.
QString printable(const QByteArray& name)
{
    QString shown;
    for (const char ch : name.left(64)) {
        shown += ch >= 0x20 && ch < 0x7f ? QChar::fromLatin1(ch) : QChar(u'?');
    }
    return name.size() > 64 ? shown + QStringLiteral("…") : shown;
}

} // namespace

struct X11SelectionReader::State {
    QByteArray selectionName;
    Config config;
    bool wantFollow = false;

    // The reader's stop: a read under way ends at its next wait, which the wake descriptor ends at once.
    struct Wake {
        int fd;
        void operator()() const
        {
            const quint64 one = 1;
            (void)::write(fd, &one, sizeof one);
        }
    };
    std::stop_token stop;
    int wakeFd = -1;
    std::optional<std::stop_callback<Wake>> wakeOnStop;

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    quint32 resourceMask = 0;
    xcb_atom_t selection = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t clipboardManager = XCB_NONE;
    // The types a text answer may have (STRING among them).
    std::vector<xcb_atom_t> textTypes;
    bool hasXfixes = false;
    quint8 xfixesFirstEvent = 0;
    // The window is told of the selection's owner changes: always when following, else during reads.
    bool watching = false;

    // The owners as XFixes reported them: the last time an owner went away, and the last claim (its owner
    // and the time it claimed the selection at; none while the owners are not watched).
    std::optional<xcb_timestamp_t> goneAt;
    xcb_window_t claimOwner = XCB_NONE;
    std::optional<xcb_timestamp_t> claimTime;
    bool claimAfterGone = false;

    // The owner a read is under way from, its claim's time (none when it claimed before the owners were
    // watched), and whether the selection left it since the read began.
    xcb_window_t readOwner = XCB_NONE;
    std::optional<xcb_timestamp_t> readClaim;
    bool ownerChanged = false;

    // The claim given up on last (a window and the time it claimed at: a window id is used again, by the
    // same program copying anew or by another program), and the last owner named in a warning.
    xcb_window_t silentOwner = XCB_NONE;
    std::optional<xcb_timestamp_t> silentClaim;
    Clock::time_point silentSince;
    xcb_window_t warnedOwner = XCB_NONE;

    QHash<xcb_atom_t, QByteArray> atomNames; // at most kMaxCachedAtomNames

    // Windows that reads left with a request out, oldest first. The owner the request reached may still
    // answer into one, and a window gone by then costs it an error, on which a program without an error
    // handler ends (xclip does): a new copy's owner would end that way when it claimed the selection
    // just as a read asked the owner before it. They get no events, and go after kSetAsideWindowLife.
    struct SetAsideWindow {
        xcb_window_t window;
        Clock::time_point since;
    };
    std::deque<SetAsideWindow> setAside;

    ~State()
    {
        disconnect();
        wakeOnStop.reset();
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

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
        const QList<QByteArray> names{selectionName, "TARNOVELLE_SELECTION", "TARGETS", "INCR", "CLIPBOARD_MANAGER",
                                      "UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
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
        textTypes = {XCB_ATOM_STRING};
        for (std::size_t i = 5; i < atoms.size(); ++i) {
            if (atoms[i] != XCB_NONE) {
                textTypes.push_back(atoms[i]);
            }
        }
        if (selection == XCB_NONE || property == XCB_NONE || targets == XCB_NONE) {
            disconnect();
            return false;
        }
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (extension && extension->present) {
            XcbReply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
            hasXfixes = bool(version);
            xfixesFirstEvent = extension->first_event;
        }
        if (wantFollow) {
            watch(true);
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

    // Later reads use a new window; the one a request may still be answered into is set aside.
    void renewWindow()
    {
        const bool wasWatching = watching;
        if (watching) {
            xcb_xfixes_select_selection_input(c, window, selection, 0);
        }
        const quint32 noEvents = 0;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &noEvents);
        setAside.push_back({window, Clock::now()});
        destroySetAsideWindows();
        createWindow();
        watching = false;
        if (wasWatching) {
            watch(true); // the owner changes are told through the window
        }
        xcb_flush(c);
    }

    // The windows set aside longer than their life, and the oldest beyond the most kept.
    void destroySetAsideWindows()
    {
        const Clock::time_point now = Clock::now();
        while (!setAside.empty()
               && (setAside.size() > kMaxSetAsideWindows || now - setAside.front().since >= kSetAsideWindowLife)) {
            xcb_destroy_window(c, setAside.front().window);
            setAside.pop_front();
        }
    }

    void disconnect()
    {
        if (c) {
            xcb_disconnect(c);
        }
        c = nullptr;
        window = XCB_NONE;
        setAside.clear(); // gone with the connection
        hasXfixes = false;
        watching = false;
        goneAt.reset();
        forgetClaim();
        silentOwner = XCB_NONE; // the claims made while there was no connection are not known
        atomNames.clear();
    }

    void forgetClaim()
    {
        claimOwner = XCB_NONE;
        claimTime.reset();
        claimAfterGone = false;
    }

    void watch(bool on)
    {
        if (!hasXfixes || watching == on) {
            return;
        }
        xcb_xfixes_select_selection_input(c, window, selection,
                                          on ? XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE
                                             : 0);
        watching = on;
        if (!on) {
            forgetClaim(); // the claims from now on are not seen
        }
    }

    void handle(const xcb_generic_event_t* event)
    {
        if (!hasXfixes || (event->response_type & 0x7f) != xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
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
            claimTime = notify->selection_timestamp;
            claimAfterGone = notify->owner != XCB_NONE && goneAt
                && quint32(notify->timestamp - *goneAt) <= quint32(config.takeOverGap.count());
            goneAt.reset();
            // The owner read from claiming again does not end the read (a program that copies again
            // answers the next read); the deadlines end it if it never answers.
            ownerChanged = ownerChanged || notify->owner != readOwner;
            break;
        case XCB_XFIXES_SELECTION_EVENT_SELECTION_WINDOW_DESTROY:
        case XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE:
            goneAt = notify->timestamp;
            forgetClaim();
            ownerChanged = true;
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

    // The first event that `wanted` accepts, handling the others; none at the deadline, or once the
    // selection has left the owner read from.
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
            if (ownerChanged || xcb_connection_has_error(c) || stop.stop_requested()) {
                return nullptr;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return nullptr;
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            ::poll(fds, wakeFd >= 0 ? 2 : 1, int(left));
        }
    }

    xcb_window_t ownerOf(xcb_atom_t name)
    {
        XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, name), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    // The atoms' names (empty for an atom the server does not know), from the cache or the server.
    QHash<xcb_atom_t, QByteArray> namesOf(const xcb_atom_t* atoms, qsizetype count)
    {
        QHash<xcb_atom_t, QByteArray> names;
        std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
        for (qsizetype i = 0; i < count; ++i) {
            const xcb_atom_t atom = atoms[i];
            if (atom == XCB_NONE || names.contains(atom)) {
                continue;
            }
            if (const auto cached = atomNames.constFind(atom); cached != atomNames.cend()) {
                names.insert(atom, *cached);
            } else {
                names.insert(atom, QByteArray());
                asked.emplace_back(atom, xcb_get_atom_name(c, atom));
            }
        }
        for (const auto& [atom, cookie] : asked) {
            XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
            if (!reply) {
                continue;
            }
            const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
            names.insert(atom, name);
            if (atomNames.size() >= qsizetype(kMaxCachedAtomNames)) {
                atomNames.clear(); // the names a flood of new atoms brought go; the usual ones come back
            }
            atomNames.insert(atom, name);
        }
        return names;
    }

    QByteArray nameOf(xcb_atom_t atom) { return namesOf(&atom, 1).value(atom); }

    bool isTextType(xcb_atom_t type) const
    {
        return type != XCB_NONE && std::find(textTypes.begin(), textTypes.end(), type) != textTypes.end();
    }

    // Windows of one client share the bits above the server's resource mask.
    bool sameClient(xcb_window_t a, xcb_window_t b) const
    {
        return a != XCB_NONE && b != XCB_NONE && (a & ~resourceMask) == (b & ~resourceMask);
    }

    // The claim read from is given up on: it is not asked again until the pause ends or the selection is
    // claimed anew.
    void giveUpOn(xcb_window_t owner, const QString& why)
    {
        silentOwner = owner;
        silentClaim = readClaim;
        silentSince = Clock::now();
        if (warnedOwner != owner) {
            warnedOwner = owner;
            logWarn(LogCategory::SelectionReading, QStringLiteral("%1 的所有者（窗口 0x%2）%3，放弃读取")
                                                       .arg(QString::fromLatin1(selectionName))
                                                       .arg(owner, 0, 16)
                                                       .arg(why));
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
        , start_(Clock::now())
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
            xcb_atom_t type = XCB_NONE;
            const Fetch fetched = convert(textTarget_, Kind::Text, maxBytes, bytes, type);
            if (type == XCB_ATOM_STRING && fetched != Fetch::Failed) {
                bytes = QString::fromLatin1(bytes).toUtf8();
            }
            return fetched;
        }
        const auto target = targetsByFormat_.constFind(format);
        if (target == targetsByFormat_.cend()) {
            return Fetch::Failed;
        }
        xcb_atom_t type = XCB_NONE;
        return convert(*target, format.startsWith(QLatin1String("image/")) ? Kind::Image : Kind::Other, maxBytes, bytes, type);
    }

private:
    void loadTargets()
    {
        if (targetsLoaded_) {
            return;
        }
        targetsLoaded_ = true;
        QByteArray list;
        xcb_atom_t type = XCB_NONE;
        if (convert(s_.targets, Kind::Targets, 64 * 1024, list, type) != Fetch::Data) {
            return;
        }
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.constData());
        const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
        const QHash<xcb_atom_t, QByteArray> names = s_.namesOf(atoms, count);
        int textRank = int(kTextTargets.size());
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray name = names.value(atoms[i]);
            if (const int rank = int(kTextTargets.indexOf(name)); rank >= 0) {
                if (rank < textRank) {
                    textRank = rank;
                    textTarget_ = atoms[i];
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

    // The time by which a request of this kind, begun at `begun`, must have ended with `received` bytes
    // in: an image's bytes keep to the least rate, everything else to the read's deadline.
    Clock::time_point mustEndBy(Kind kind, Clock::time_point begun, qint64 received) const
    {
        if (kind == Kind::Image) {
            const auto rate = std::max<qint64>(s_.config.imageMinBytesPerSecond, 1);
            return begun + s_.config.imageGrace + std::chrono::milliseconds(received * 1000 / rate);
        }
        return start_ + s_.config.readDeadline;
    }

    // Asks the owner for the target and reads the answer, at most maxBytes of it; type gets the
    // answer's type.
    Fetch convert(xcb_atom_t target, Kind kind, qint64 maxBytes, QByteArray& bytes, xcb_atom_t& type)
    {
        bytes.clear();
        type = XCB_NONE;
        if (gaveUp_) {
            return Fetch::Failed;
        }
        const Clock::time_point begun = Clock::now();
        xcb_connection_t* c = s_.c;
        xcb_delete_property(c, s_.window, s_.property);
        xcb_convert_selection(c, s_.window, s_.selection, target, s_.property, XCB_CURRENT_TIME);
        xcb_flush(c);
        const Clock::time_point endBy = mustEndBy(kind, begun, 0);
        const auto answer = s_.waitForEvent(
            [&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                return notify->requestor == s_.window && notify->selection == s_.selection && notify->target == target;
            },
            std::min(Clock::now() + s_.config.answerDeadline, endBy));
        if (!answer) {
            missed(kind, endBy);
            return Fetch::Failed;
        }
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get())->property == XCB_NONE) {
            return Fetch::Failed; // refused
        }
        XcbReply<xcb_get_property_reply_t> reply(getProperty(false, maxBytes));
        if (!reply) {
            return Fetch::Failed;
        }
        if (reply->type == s_.incr && s_.incr != XCB_NONE && reply->format == 32) {
            return readIncrementally(target, kind, begun, maxBytes, bytes, type);
        }
        Fetch fetched = Fetch::Failed;
        if (accepts(kind, target, reply.get())) {
            type = reply->type;
            fetched = take(reply.get(), maxBytes, bytes);
        } else {
            refuse(target, reply.get());
        }
        xcb_delete_property(c, s_.window, s_.property);
        xcb_flush(c);
        return fetched;
    }

    // INCR: each deletion of the property asks the owner for the next piece; an empty piece ends.
    Fetch readIncrementally(xcb_atom_t target, Kind kind, Clock::time_point begun, qint64 maxBytes, QByteArray& bytes,
                            xcb_atom_t& type)
    {
        xcb_connection_t* c = s_.c;
        xcb_delete_property(c, s_.window, s_.property);
        xcb_flush(c);
        for (;;) {
            const Clock::time_point endBy = mustEndBy(kind, begun, bytes.size());
            const auto piece = s_.waitForEvent(
                [&](const xcb_generic_event_t* event) {
                    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                        return false;
                    }
                    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                    return notify->window == s_.window && notify->atom == s_.property
                        && notify->state == XCB_PROPERTY_NEW_VALUE;
                },
                std::min(Clock::now() + s_.config.answerDeadline, endBy));
            if (!piece) {
                missed(kind, endBy);
                bytes.clear();
                type = XCB_NONE;
                return Fetch::Failed;
            }
            XcbReply<xcb_get_property_reply_t> reply(getProperty(true, maxBytes - bytes.size()));
            if (!reply) {
                bytes.clear();
                type = XCB_NONE;
                return Fetch::Failed;
            }
            const int length = xcb_get_property_value_length(reply.get());
            if (length == 0 && reply->bytes_after == 0) {
                return Fetch::Data;
            }
            if (!accepts(kind, target, reply.get()) || (type != XCB_NONE && reply->type != type)) {
                refuse(target, reply.get());
                bytes.clear();
                type = XCB_NONE;
                s_.renewWindow(); // the rest of the transfer lands where no read looks
                return Fetch::Failed;
            }
            type = reply->type;
            QByteArray more;
            if (take(reply.get(), maxBytes - bytes.size(), more) == Fetch::TooLarge) {
                bytes += more;
                // ICCCM has no way to stop a transfer: the window is set aside, so that the rest the owner
                // may still send lands where no read looks, and later reads use a new one.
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

    // Whether the answer has the form asked for: 16- or 32-bit numbers are never text.
    bool accepts(Kind kind, xcb_atom_t target, const xcb_get_property_reply_t* reply) const
    {
        switch (kind) {
        case Kind::Targets:
            return reply->format == 32 && (reply->type == XCB_ATOM_ATOM || reply->type == s_.targets);
        case Kind::Text:
            return reply->format == 8 && s_.isTextType(reply->type);
        case Kind::Image:
            return reply->format == 8 && reply->type == target;
        case Kind::Other:
            return reply->format == 8 && (reply->type == target || s_.isTextType(reply->type));
        }
        return false;
    }

    void refuse(xcb_atom_t target, const xcb_get_property_reply_t* reply)
    {
        const xcb_atom_t pair[] = {target, reply->type};
        const QHash<xcb_atom_t, QByteArray> names = s_.namesOf(pair, 2);
        const QString type = reply->type == XCB_NONE ? QStringLiteral("无数据") : printable(names.value(reply->type));
        logWarn(LogCategory::SelectionReading,
                QStringLiteral("%1 的所有者以 %2（%3 位）应答 %4，不予接受")
                    .arg(QString::fromLatin1(s_.selectionName), type, QString::number(reply->format),
                         printable(names.value(target))));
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

    // A wait that ended without what it waited for: the selection went to another owner, the owner was
    // too slow, or the connection broke.
    void missed(Kind kind, Clock::time_point endBy)
    {
        gaveUp_ = true;
        if (xcb_connection_has_error(s_.c) || s_.stop.stop_requested()) {
            return; // stopped: the owner is not to blame
        }
        // An owner that missed the deadline may still answer later, or (in an INCR transfer) send its
        // next piece when the property is next deleted, and a new owner may have got the request: the
        // window is set aside, so that nothing it sends reaches a later read.
        s_.renewWindow();
        if (s_.ownerChanged) {
            logInfo(LogCategory::SelectionReading,
                    QStringLiteral("%1 的所有者已更换，放弃读取上一个所有者的内容").arg(QString::fromLatin1(s_.selectionName)));
            return;
        }
        QString why;
        if (Clock::now() < endBy) {
            why = QStringLiteral("%1ms 内未应答").arg(s_.config.answerDeadline.count());
        } else if (kind == Kind::Image) {
            why = QStringLiteral("传送图片慢于每秒 %1 bytes").arg(s_.config.imageMinBytesPerSecond);
        } else {
            why = QStringLiteral("%1ms 内未传完").arg(s_.config.readDeadline.count());
        }
        s_.giveUpOn(owner_, why);
    }

    X11SelectionReader::State& s_;
    xcb_window_t owner_;
    bool heldByManager_;
    Clock::time_point start_;
    bool gaveUp_ = false;
    bool targetsLoaded_ = false;
    QStringList formats_;
    QHash<QString, xcb_atom_t> targetsByFormat_;
    xcb_atom_t textTarget_ = XCB_NONE;
};

// The content while its owner is paused: nothing is asked of it.
class PausedOwnerContent final : public PasteboardContent {
public:
    QStringList formats() override { return {}; }
    Fetch fetch(const QString&, qint64, QByteArray& bytes) override
    {
        bytes.clear();
        return Fetch::Failed;
    }
    bool isOwnerPaused() const override { return true; }
};

} // namespace

void X11SelectionReader::State::read(const Pasteboard::Inspect& inspect)
{
    if (!connect()) {
        inspect(nullptr);
        return;
    }
    destroySetAsideWindows();
    watch(true); // a read ends when the selection goes to another owner
    const xcb_window_t owner = ownerOf(selection);
    const xcb_window_t manager = wantFollow && watching ? ownerOf(clipboardManager) : XCB_NONE;
    drainEvents(); // every owner change before the answers above is known now
    // The claim as XFixes told it; none when it came before the owners were watched.
    const std::optional<xcb_timestamp_t> claim = owner == claimOwner ? claimTime : std::nullopt;
    const bool paused = owner != XCB_NONE && owner == silentOwner && claim == silentClaim
        && Clock::now() - silentSince < config.silentOwnerPause;
    if (owner == XCB_NONE) {
        inspect(nullptr);
    } else if (paused) {
        PausedOwnerContent content;
        inspect(&content);
    } else {
        silentOwner = XCB_NONE;
        readOwner = owner;
        readClaim = claim;
        ownerChanged = false;
        const bool heldByManager =
            wantFollow && watching && ((owner == claimOwner && claimAfterGone) || sameClient(owner, manager));
        X11Content content(*this, owner, heldByManager);
        inspect(&content);
    }
    readOwner = XCB_NONE;
    readClaim.reset();
    if (!xcb_connection_has_error(c)) {
        xcb_delete_property(c, window, property);
        if (!wantFollow && silentOwner == XCB_NONE) {
            watch(false); // while an owner is paused its next claim must be seen
        }
        xcb_flush(c);
    }
}

X11SelectionReader::X11SelectionReader(QByteArray selection, Config config)
    : state_(std::make_unique<State>())
    , worker_(std::make_unique<SerialQueue>("tarnovelle.selectionRead"))
{
    state_->selectionName = std::move(selection);
    state_->config = config;
    state_->stop = worker_->stopToken();
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wakeFd >= 0) {
        state_->wakeOnStop.emplace(state_->stop, State::Wake{state_->wakeFd});
    }
}

X11SelectionReader::~X11SelectionReader()
{
    worker_.reset(); // runs what is queued, then the state can go
}

void X11SelectionReader::stop()
{
    worker_->stop();
}

void X11SelectionReader::followOwners()
{
    worker_->async([state = state_.get()] {
        state->wantFollow = true;
        if (state->connect()) {
            state->watch(true);
            xcb_flush(state->c);
        }
    });
}

void X11SelectionReader::read(Pasteboard::Inspect inspect, std::function<void()> done)
{
    worker_->async([state = state_.get(), inspect = std::move(inspect), done = std::move(done)]() mutable {
        state->read(inspect);
        if (!state->stop.stop_requested()) {
            MainThread::post(std::move(done));
        }
    });
}

std::size_t X11SelectionReader::cachedAtomNames() const
{
    std::size_t n = 0;
    worker_->sync([&] { n = std::size_t(state_->atomNames.size()); });
    return n;
}

} // namespace tn
