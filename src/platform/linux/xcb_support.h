#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tn {

// What xcb hands over to be freed by the caller (replies, events).
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// The root window of the screen numbered as xcb_connect reported it; XCB_NONE when the server has no such
// screen.
inline xcb_window_t rootOfScreen(xcb_connection_t* c, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    return screens.rem ? screens.data->root : XCB_NONE;
}

} // namespace tn
