#pragma once

// What the small X11 programs of the tests (selection owners, drag sources) share: they speak to the
// display through one connection, `c`, that each program opens itself.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tn::test::xcb {

inline xcb_connection_t* c = nullptr;

inline xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

// A line for the test that runs the program, at once.
inline void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Tells the requestor that its answer is in property (XCB_NONE: refused).
inline void notifyRequestor(const xcb_selection_request_event_t* request, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = property;
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

} // namespace tn::test::xcb
