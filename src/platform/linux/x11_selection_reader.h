#pragma once

#include "core/durations.h"
#include "platform/pasteboard.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace tn {

class SerialQueue;

struct X11SelectionReaderConfig {
    // An owner that leaves a request unanswered this long is given up on.
    Ms answerDeadline{1000};
    // A new owner that claims the selection this soon after the last owner went away (its window
    // destroyed, its program ended) took the content over.
    Ms takeOverGap{1000};
    // An owner given up on is not asked again for this long, unless another owner takes the selection
    // in between: an owner that never answers and keeps claiming the selection costs one wait, not one
    // per claim.
    Ms silentOwnerPause{10000};
};

// Reads one X11 selection ("CLIPBOARD" or "PRIMARY") over an xcb connection of its own, on a worker
// thread of its own: an owner that is slow or never answers holds up neither the main thread nor Qt's
// connection. Each request waits at most answerDeadline; the first owner that misses it is named in one
// WARN line. Data is read with the ICCCM conversion, INCR transfers included, and never beyond the byte
// count the caller asks for. Text targets (UTF8_STRING, text/plain;charset=utf-8, STRING) are offered as
// "text/plain" in UTF-8; every other content target under its own name ("image/png",
// "x-kde-passwordManagerHint", ...).
//
// With followOwners() (for CLIPBOARD) it also follows the selection's owners through XFixes, so that a
// read can tell a clipboard manager holding the content: the owner of CLIPBOARD_MANAGER, or an owner that
// claimed the selection right after the previous one went away.
class X11SelectionReader {
public:
    using Config = X11SelectionReaderConfig;

    explicit X11SelectionReader(QByteArray selection, Config config = {});
    ~X11SelectionReader(); // waits for a read under way
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // Follows the owners from now on; a read that finds no connection to the X server makes one.
    void followOwners();
    // Reads on the worker: inspect gets the content (none when the selection has no owner, no X server
    // answers, or the owner was given up on lately), then done runs on the main thread. Reads run one at
    // a time, in order.
    void read(Pasteboard::Inspect inspect, std::function<void()> done);

    struct State;

private:
    std::unique_ptr<State> state_; // touched only on the worker
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace tn
