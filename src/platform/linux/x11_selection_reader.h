#pragma once

#include "core/durations.h"
#include "platform/pasteboard.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

namespace tn {

class SerialQueue;

struct X11SelectionReaderConfig {
    // An owner that leaves a request unanswered this long is given up on.
    Ms answerDeadline{1000};
    // Everything read from one owner but an image's bytes (its list of targets, a text, a list of files)
    // ends within this time from the read's start.
    Ms readDeadline{2000};
    // An image's bytes may take this long, and then as long again as they need at imageMinBytesPerSecond.
    Ms imageGrace{1000};
    qint64 imageMinBytesPerSecond = 1024 * 1024;
    // A new owner that claims the selection this soon after the last owner went away (its window
    // destroyed, its program ended) took the content over.
    Ms takeOverGap{1000};
    // An owner given up on is not asked again for this long, unless the selection is claimed anew (by
    // another owner, or by the same window at a new time: a new copy, or another program that got the
    // same window id). An owner that never answers and claims the selection again at the time of its
    // claim costs one wait, not one per claim.
    Ms silentOwnerPause{10000};
};

// Reads one X11 selection ("CLIPBOARD" or "PRIMARY") over an xcb connection of its own, on a worker
// thread of its own: an owner that is slow or never answers holds up neither the main thread nor Qt's
// connection. Each request waits at most answerDeadline, and the whole read at most readDeadline (an
// image's bytes: at the least rate configured); the first owner that misses either is named in one WARN
// line. The claim given up on (its window and the time it claimed at) is paused: it is not asked again
// for a while, but a new claim is read at once; while a claim is paused the selection's owners are
// watched, so that a new claim is seen. A read ends at once when another owner takes the selection
// (XFixes), so that the next read finds the new owner. A read that ends with a request out leaves its
// window standing a while and later reads use a new one: whichever owner got the request can still answer
// it without an error, on which a program with no error handler ends. Data is read with the ICCCM
// conversion, INCR transfers included, and never beyond the byte count the caller asks for. Text targets
// (UTF8_STRING, text/plain;charset=utf-8, STRING) are offered as "text/plain" in UTF-8; every other
// content target under its own name ("image/png", "x-kde-passwordManagerHint", ...).
//
// An answer is taken only in the form asked for: text as 8-bit data of a text type, an image as 8-bit
// data of the image's type, another content as 8-bit data of its type or a text type, the target list as
// 32-bit atoms. Anything else is refused with one WARN line.
//
// With followOwners() (for CLIPBOARD) it also follows the selection's owners between reads, so that a
// read can tell a clipboard manager holding the content: the owner of CLIPBOARD_MANAGER, or an owner that
// claimed the selection right after the previous one went away.
class X11SelectionReader {
public:
    using Config = X11SelectionReaderConfig;

    // The most atom names kept between reads: an owner that lists ever new atoms costs lookups, not
    // memory that stays.
    static constexpr std::size_t kMaxCachedAtomNames = 1024;

    explicit X11SelectionReader(QByteArray selection, Config config = {});
    ~X11SelectionReader(); // waits for a read under way
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // Follows the owners from now on; a read that finds no connection to the X server makes one.
    void followOwners();
    // Reads on the worker: inspect gets the content (none when the selection has no owner or no X server
    // answers; one that offers nothing and says so when the owner's claim was given up on lately), then
    // done runs on the main thread. Reads run one at a time, in order.
    void read(Pasteboard::Inspect inspect, std::function<void()> done);
    // The number of atom names kept between reads; waits for the reads queued before.
    std::size_t cachedAtomNames() const;
    // The application quits: the read under way ends at its next wait for the owner (its done never
    // runs), and no read queued or asked for later runs.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_; // touched only on the worker
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace tn
