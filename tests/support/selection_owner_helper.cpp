// Owners of the X11 CLIPBOARD selection that tests need and xclip cannot play:
//
//   selection-owner-helper silent [--reclaim-ms N] [--same-time]
//       claims CLIPBOARD and never answers a request for its content; with --reclaim-ms it claims the
//       selection again every N milliseconds (a hung program that keeps copying), with --same-time at the
//       time of its first claim (the same claim, announced again).
//   selection-owner-helper manager [--no-manager-selection] [--take-over-ms N]
//       a clipboard manager: owns CLIPBOARD_MANAGER (unless told not to), keeps a copy of each new
//       CLIPBOARD content (its UTF8_STRING or image/png target), and when the owner goes away (its window
//       destroyed or its program ended) takes CLIPBOARD over, N milliseconds later, and serves the same
//       bytes.
//   selection-owner-helper late
//       a slow owner followed by another: claims CLIPBOARD, leaves the first request unanswered and claims
//       CLIPBOARD again from a second window, which serves UTF8_STRING "fresh" with each answer 100 ms
//       late. Before the second window's first answer, the unanswered request gets its answer at last: a
//       TARGETS list offering "image/x-stale", to the window and property it named; it prints "late answer
//       landed", or "late answer failed" when the server refused it (the window was gone).
//   selection-owner-helper serve [options] TARGET VALUE|@FILE [TARGET VALUE|@FILE ...]
//       claims CLIPBOARD and serves each target as 8-bit data of its own type: the value, or the bytes of
//       the file (a text beside a password manager's hint, an image). Options:
//         --answer-as TYPE/FORMAT  every content comes as this type and format (INTEGER/16, ATOM/32, ...)
//         --incr N                 every content comes by INCR, N bytes a piece
//         --every-ms N             each piece N milliseconds after the requestor asked for it
//         --endless                the transfer never ends: the content again and again
//         --fresh-atoms N          each TARGETS answer lists N atoms that did not exist before
//         --slow-ms N              every answer comes N milliseconds late (until told "prompt")
//         --log-requests           prints "asked TARGET" for each request, as it comes
//       It prints its window's id ("window 0x…") before "ready", and reads lines on its standard input:
//         prompt                   answers come at once from now on
//         claim                    claims CLIPBOARD anew, at the present time (a new copy)
//         claim at the same time   claims CLIPBOARD again at the time of its last claim
//       and prints "claimed" once the server has made a claim.
//
// Prints "ready" once it is set up, "took over" after each take-over (once the server has made the claim)
// and "incr started" at the start of each INCR transfer, one line each, and runs until it is ended.
#include "support/xcb_helper_basics.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tn::test::xcb;
xcb_window_t root = 0;
xcb_window_t window = 0;

void claim(xcb_atom_t selection)
{
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    xcb_flush(c);
}

// Events that came while serverTime waited, handed out before the connection's.
std::deque<xcb_generic_event_t*> kept;

xcb_generic_event_t* pollEvent()
{
    if (!kept.empty()) {
        xcb_generic_event_t* event = kept.front();
        kept.pop_front();
        return event;
    }
    return xcb_poll_for_event(c);
}

// The server's present time: a property change on our window is told with it.
xcb_timestamp_t serverTime()
{
    const xcb_atom_t stamp = atom("HELPER_TIMESTAMP");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window && notify->atom == stamp) {
            const xcb_timestamp_t time = notify->time;
            std::free(event);
            return time;
        }
        kept.push_back(event);
    }
    return XCB_CURRENT_TIME;
}

// Claims the selection at the time and returns once the server has made the claim.
void claimAt(xcb_atom_t selection, xcb_timestamp_t time)
{
    xcb_set_selection_owner(c, window, selection, time);
    std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
}

// Waits for the answer to our own conversion request, handing other events to `other`.
template <typename Other>
xcb_selection_notify_event_t* awaitNotify(Other other)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&fd, 1, 50);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            return reinterpret_cast<xcb_selection_notify_event_t*>(event);
        }
        other(event);
        std::free(event);
    }
    return nullptr;
}

std::vector<uint8_t> readProperty(xcb_atom_t property, xcb_atom_t* type)
{
    std::vector<uint8_t> bytes;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    if (reply) {
        const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        bytes.assign(value, value + xcb_get_property_value_length(reply));
        *type = reply->type;
        std::free(reply);
    }
    return bytes;
}

xcb_window_t createWindow()
{
    const xcb_window_t created = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, created, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return created;
}

// Tells the requestor its answer is in `property`; XCB_NONE refuses the request.
void refuse(const xcb_selection_request_event_t* request)
{
    notifyRequestor(request, XCB_NONE);
}

int silent(int reclaimMs, bool sameTime, xcb_atom_t clipboard)
{
    const xcb_timestamp_t claimedAt = sameTime ? serverTime() : XCB_CURRENT_TIME;
    claimAt(clipboard, claimedAt);
    say("ready");
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(reclaimMs);
    for (;;) {
        while (xcb_generic_event_t* event = pollEvent()) {
            std::free(event); // requests stay unanswered
        }
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        int wait = 1000;
        if (reclaimMs > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next) {
                claimAt(clipboard, claimedAt);
                next = now + std::chrono::milliseconds(reclaimMs);
            }
            wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, wait);
    }
}

int manager(bool ownManagerSelection, int takeOverMs, xcb_atom_t clipboard)
{
    const xcb_atom_t clipboardManager = atom("CLIPBOARD_MANAGER");
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t png = atom("image/png");
    const xcb_atom_t property = atom("HELPER_SAVED");
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        return 1;
    }
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    xcb_xfixes_select_selection_input(c, window, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    if (ownManagerSelection) {
        claim(clipboardManager);
    }
    xcb_flush(c);
    say("ready");

    xcb_atom_t savedTarget = XCB_NONE;
    std::vector<uint8_t> saved;

    const auto serve = [&](const xcb_selection_request_event_t* request) {
        if (request->selection != clipboard || savedTarget == XCB_NONE) {
            refuse(request);
            return;
        }
        const xcb_atom_t into = request->property != XCB_NONE ? request->property : request->target;
        if (request->target == targets) {
            const xcb_atom_t list[] = {targets, savedTarget};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, XCB_ATOM_ATOM, 32, 2, list);
        } else if (request->target == savedTarget) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, savedTarget, 8, uint32_t(saved.size()),
                                saved.data());
        } else {
            refuse(request);
            return;
        }
        notifyRequestor(request, into);
    };
    const auto handleOther = [&](xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            serve(reinterpret_cast<xcb_selection_request_event_t*>(event));
        }
    };
    // Keeps a copy of the new owner's content.
    const auto save = [&] {
        xcb_convert_selection(c, window, clipboard, targets, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        xcb_selection_notify_event_t* notify = awaitNotify(handleOther);
        if (!notify || notify->property == XCB_NONE) {
            std::free(notify);
            return;
        }
        std::free(notify);
        xcb_atom_t type = XCB_NONE;
        const std::vector<uint8_t> list = readProperty(property, &type);
        xcb_atom_t wanted = XCB_NONE;
        for (size_t i = 0; i + 4 <= list.size(); i += 4) {
            xcb_atom_t offered;
            std::memcpy(&offered, list.data() + i, 4);
            if (offered == png || (offered == utf8 && wanted == XCB_NONE)) {
                wanted = offered;
            }
        }
        if (wanted == XCB_NONE) {
            return;
        }
        xcb_convert_selection(c, window, clipboard, wanted, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        notify = awaitNotify(handleOther);
        if (!notify || notify->property == XCB_NONE) {
            std::free(notify);
            return;
        }
        std::free(notify);
        saved = readProperty(property, &type);
        savedTarget = wanted;
    };

    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (!event) {
            return 1;
        }
        if ((event->response_type & 0x7f) == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
                if (notify->owner != XCB_NONE && notify->owner != window) {
                    save();
                }
            } else if (savedTarget != XCB_NONE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(takeOverMs));
                claimAt(clipboard, XCB_CURRENT_TIME);
                say("took over");
            }
        } else {
            handleOther(event);
        }
        std::free(event);
    }
}

int late(xcb_atom_t clipboard)
{
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t staleType = atom("image/x-stale");
    const xcb_window_t next = createWindow();
    claim(clipboard);
    say("ready");
    bool pending = false;
    xcb_selection_request_event_t unanswered{};
    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (!event) {
            return 1;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (request->owner == window && unanswered.owner == XCB_NONE) {
                unanswered = *request;
                pending = true;
                xcb_set_selection_owner(c, next, clipboard, XCB_CURRENT_TIME);
                xcb_flush(c);
            } else if (request->owner == next) {
                if (pending) {
                    pending = false;
                    const xcb_atom_t list[] = {targets, staleType};
                    xcb_generic_error_t* error = xcb_request_check(
                        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, unanswered.requestor, unanswered.property,
                                                       XCB_ATOM_ATOM, 32, 2, list));
                    say(error ? "late answer failed" : "late answer landed");
                    std::free(error);
                    notifyRequestor(&unanswered, unanswered.property);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (request->target == targets) {
                    const xcb_atom_t list[] = {targets, utf8};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                                        2, list);
                    notifyRequestor(request, request->property);
                } else if (request->target == utf8) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, utf8, 8, 5, "fresh");
                    notifyRequestor(request, request->property);
                } else {
                    refuse(request);
                }
            }
        }
        std::free(event); // errors too: the late answer may name a window that is gone
    }
}

struct Served {
    xcb_atom_t target;
    std::vector<uint8_t> bytes;
};

// How serve answers a request for a content.
struct ServeOptions {
    xcb_atom_t answerType = XCB_NONE; // none: the target asked for
    uint8_t answerFormat = 8;
    size_t incrPiece = 0; // none: the whole content at once
    int everyMs = 0;      // before each INCR piece
    bool endless = false; // an INCR transfer never ends: the content again and again
    int freshAtoms = 0;   // new atoms interned for each TARGETS answer and listed in it
    int slowMs = 0;       // before each answer, until told "prompt"
    bool logRequests = false;
};

std::string nameOf(xcb_atom_t atom)
{
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    std::string name = reply ? std::string(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply))) : "";
    std::free(reply);
    return name;
}

// An INCR transfer under way: each deletion of the property by the requestor asks for the next piece.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    const std::vector<uint8_t>* bytes;
    size_t sent = 0;
    bool awaitingDelete = true;
    std::chrono::steady_clock::time_point due;
    bool ended = false;
};

int serve(const std::vector<std::string>& specs, ServeOptions options, xcb_atom_t clipboard)
{
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t incr = atom("INCR");
    const size_t unit = options.answerFormat / 8;
    std::vector<Served> served;
    if (specs.size() % 2 != 0 || unit == 0 || options.incrPiece % unit != 0) {
        std::fprintf(stderr, "serve takes pairs of a target and its value; pieces hold whole units\n");
        return 2;
    }
    for (size_t i = 0; i < specs.size(); i += 2) {
        std::string value = specs[i + 1];
        if (!value.empty() && value[0] == '@') {
            FILE* file = std::fopen(value.c_str() + 1, "rb");
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", value.c_str() + 1);
                return 2;
            }
            value.clear();
            char buffer[65536];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
                value.append(buffer, n);
            }
            std::fclose(file);
        }
        value.resize((value.size() + unit - 1) / unit * unit, '\0'); // whole 16- or 32-bit units
        served.push_back({atom(specs[i].c_str()), std::vector<uint8_t>(value.begin(), value.end())});
    }

    std::vector<Transfer> transfers;
    int freshCount = 0;
    const auto answerTargets = [&](const xcb_selection_request_event_t* request, xcb_atom_t into) {
        std::vector<xcb_atom_t> list{targets};
        for (const Served& s : served) {
            list.push_back(s.target);
        }
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (int i = 0; i < options.freshAtoms; ++i) {
            const std::string name = "fresh-" + std::to_string(getpid()) + "-" + std::to_string(freshCount++);
            cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()));
        }
        for (const auto& cookie : cookies) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
            if (reply) {
                list.push_back(reply->atom);
                std::free(reply);
            }
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, XCB_ATOM_ATOM, 32, uint32_t(list.size()),
                            list.data());
        notifyRequestor(request, into);
    };
    const auto answerContent = [&](const xcb_selection_request_event_t* request, xcb_atom_t into, const Served& content) {
        const xcb_atom_t type = options.answerType != XCB_NONE ? options.answerType : content.target;
        if (options.incrPiece == 0) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, type, options.answerFormat,
                                uint32_t(content.bytes.size() / unit), content.bytes.data());
            notifyRequestor(request, into);
            return;
        }
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE; // the requestor's deletions
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = uint32_t(content.bytes.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, incr, 32, 1, &size);
        notifyRequestor(request, into);
        Transfer transfer{};
        transfer.requestor = request->requestor;
        transfer.property = into;
        transfer.type = type;
        transfer.bytes = &content.bytes;
        transfer.awaitingDelete = true;
        transfers.push_back(transfer);
        say("incr started");
    };
    const auto sendPiece = [&](Transfer& t) {
        std::vector<uint8_t> piece;
        const std::vector<uint8_t>& bytes = *t.bytes;
        while (piece.size() < options.incrPiece && (t.sent < bytes.size() || options.endless) && !bytes.empty()) {
            piece.push_back(bytes[t.sent % bytes.size()]);
            ++t.sent;
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, options.answerFormat,
                            uint32_t(piece.size() / unit), piece.data());
        t.ended = piece.empty();
        t.awaitingDelete = true;
    };

    xcb_timestamp_t claimedAt = serverTime();
    claimAt(clipboard, claimedAt);
    std::printf("window 0x%x\n", window);
    say("ready");
    std::string input;
    bool reading = true; // standard input is open
    const auto obey = [&](const std::string& command) {
        if (command == "prompt") {
            options.slowMs = 0;
        } else if (command == "claim" || command == "claim at the same time") {
            if (command == "claim") {
                claimedAt = serverTime();
            }
            claimAt(clipboard, claimedAt);
            say("claimed");
        }
    };
    for (;;) {
        while (xcb_generic_event_t* event = pollEvent()) {
            const uint8_t kind = event->response_type & 0x7f;
            if (kind == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                if (options.logRequests) {
                    say(("asked " + nameOf(request->target)).c_str());
                }
                if (options.slowMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.slowMs));
                }
                const xcb_atom_t into = request->property != XCB_NONE ? request->property : request->target;
                const Served* content = nullptr;
                for (const Served& s : served) {
                    content = s.target == request->target ? &s : content;
                }
                if (request->target == targets) {
                    answerTargets(request, into);
                } else if (content) {
                    answerContent(request, into, *content);
                } else {
                    refuse(request);
                }
            } else if (kind == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                for (Transfer& t : transfers) {
                    if (t.requestor == notify->window && t.property == notify->atom && notify->state == XCB_PROPERTY_DELETE
                        && t.awaitingDelete) {
                        t.awaitingDelete = false;
                        t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.everyMs);
                    }
                }
            }
            std::free(event); // errors too: a requestor may have gone in the middle of a transfer
        }
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        int wait = -1;
        for (Transfer& t : transfers) {
            if (t.ended || t.awaitingDelete) {
                continue;
            }
            if (t.due <= now) {
                sendPiece(t);
                continue;
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count()) + 1;
            wait = wait < 0 ? left : std::min(wait, left);
        }
        std::erase_if(transfers, [](const Transfer& t) { return t.ended; });
        xcb_flush(c);
        pollfd fds[2]{{xcb_get_file_descriptor(c), POLLIN, 0}, {reading ? 0 : -1, POLLIN, 0}};
        poll(fds, 2, wait);
        if (fds[1].revents != 0) {
            char buffer[256];
            const ssize_t n = read(0, buffer, sizeof buffer);
            reading = n > 0;
            input.append(buffer, size_t(std::max<ssize_t>(n, 0)));
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
                obey(input.substr(0, end));
            }
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: selection-owner-helper silent [--reclaim-ms N] [--same-time] | manager [--no-manager-selection] [--take-over-ms N]"
                             " | late | serve [options] TARGET VALUE|@FILE ...\n");
        return 2;
    }
    const std::string mode = argv[1];
    int reclaimMs = 0;
    bool sameTime = false;
    bool ownManagerSelection = true;
    int takeOverMs = 0;
    std::vector<std::string> specs;
    std::string answerAs;
    ServeOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--reclaim-ms" && hasValue) {
            reclaimMs = std::atoi(argv[++i]);
        } else if (arg == "--same-time") {
            sameTime = true;
        } else if (arg == "--slow-ms" && hasValue) {
            options.slowMs = std::atoi(argv[++i]);
        } else if (arg == "--log-requests") {
            options.logRequests = true;
        } else if (arg == "--no-manager-selection") {
            ownManagerSelection = false;
        } else if (arg == "--take-over-ms" && hasValue) {
            takeOverMs = std::atoi(argv[++i]);
        } else if (arg == "--answer-as" && hasValue) {
            answerAs = argv[++i];
        } else if (arg == "--incr" && hasValue) {
            options.incrPiece = size_t(std::atoi(argv[++i]));
        } else if (arg == "--every-ms" && hasValue) {
            options.everyMs = std::atoi(argv[++i]);
        } else if (arg == "--endless") {
            options.endless = true;
        } else if (arg == "--fresh-atoms" && hasValue) {
            options.freshAtoms = std::atoi(argv[++i]);
        } else {
            specs.push_back(arg);
        }
    }
    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    root = screens.data->root;
    window = createWindow();
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    if (mode == "silent") {
        return silent(reclaimMs, sameTime, clipboard);
    }
    if (mode == "manager") {
        return manager(ownManagerSelection, takeOverMs, clipboard);
    }
    if (mode == "late") {
        return late(clipboard);
    }
    if (mode == "serve") {
        if (const size_t slash = answerAs.rfind('/'); slash != std::string::npos) {
            options.answerType = atom(answerAs.substr(0, slash).c_str());
            options.answerFormat = uint8_t(std::atoi(answerAs.c_str() + slash + 1));
        }
        return serve(specs, options, clipboard);
    }
    return 2;
}
