// A drag source as another program on the display would be one, for the tests of the drag monitor: it
// takes the XdndSelection, as a program does when a drag begins, and answers requests for the drag's
// text/uri-list its own way:
//
//   xdnd-source-helper list TEXT          TEXT in one piece
//   xdnd-source-helper incr TEXT BYTES    TEXT repeated up to BYTES, sent in parts of 8 KiB (INCR)
//   xdnd-source-helper silent             never answers
//
// Prints "ready" once it owns the selection and "asked" when a request comes; runs until it is ended.
#include "support/xcb_helper_basics.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace tn::test::xcb;

// A transfer in parts: what is left to send to a requestor's property.
struct Transfer {
    xcb_atom_t type = XCB_NONE;
    std::string data;
    size_t sent = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string text;
    if (mode == "list" && argc == 3) {
        text = argv[2];
    } else if (mode == "incr" && argc == 4) {
        const size_t bytes = std::strtoul(argv[3], nullptr, 10);
        while (text.size() < bytes) {
            text += argv[2];
        }
        text.resize(bytes);
    } else if (mode != "silent") {
        std::fprintf(stderr, "usage: xdnd-source-helper list TEXT | incr TEXT BYTES | silent\n");
        return 2;
    }

    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = atom("XdndSelection");
    const xcb_atom_t uriList = atom("text/uri-list");
    const xcb_atom_t incr = atom("INCR");
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    xcb_flush(c);
    say("ready");

    constexpr size_t kPart = 8 * 1024;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
            say("asked");
            if (mode == "silent") {
                // never answered
            } else if (request->target != uriList || request->property == XCB_NONE) {
                notifyRequestor(request, XCB_NONE);
            } else if (mode == "list") {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList, 8,
                                    uint32_t(text.size()), text.data());
                notifyRequestor(request, request->property);
            } else {
                // The requestor deletes the INCR property to ask for each part, which it then reads.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t size = uint32_t(text.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr, 32, 1, &size);
                transfers[{request->requestor, request->property}] = Transfer{uriList, text, 0};
                notifyRequestor(request, request->property);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            const auto found = transfers.find({change->window, change->atom});
            if (change->state == XCB_PROPERTY_DELETE && found != transfers.end()) {
                Transfer& t = found->second;
                const size_t n = std::min(kPart, t.data.size() - t.sent);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, change->window, change->atom, t.type, 8, uint32_t(n),
                                    t.data.data() + t.sent);
                t.sent += n;
                if (n == 0) {
                    transfers.erase(found); // the empty part ends it
                }
                xcb_flush(c);
            }
        }
        std::free(event);
    }
    return 0;
}
