#pragma once

#include "core/durations.h"

#include <QString>

#include <optional>

namespace tn {

// Decides whether a changed pasteboard content is news, from its fingerprint:
//
// - Echo: it equals the fingerprint of the phone's last text written to the pasteboard (the caller keeps
//   it until the phone sends another).
// - Re-owned: it equals the content seen last, and a clipboard manager holds it now (it took the
//   clipboard over when the program the user copied in went away, however long after the copy), or it
//   came less than `reownWindow` after it (managers that take each copy over at once). It is the same
//   copy, whether or not that copy was handed on.
// - New: anything else, and content without a fingerprint. The same text copied again by the user is
//   new again.
//
// Pure state; the caller gives the time (monotonic milliseconds). Main thread.
class ClipboardChangeFilter {
public:
    enum class Verdict { New, Echo, Reowned };

    explicit ClipboardChangeFilter(Ms reownWindow = Ms{1000}) : reownWindow_(reownWindow) {}

    Verdict judge(const std::optional<QString>& fingerprint, const std::optional<QString>& inbound,
                  bool heldByClipboardManager, qint64 nowMs) const;

    // The content was seen at nowMs (content without a fingerprint is not remembered).
    void noteSeen(const std::optional<QString>& fingerprint, qint64 nowMs);

private:
    Ms reownWindow_;
    std::optional<QString> lastSeen_;
    qint64 lastSeenAt_ = 0;
};

} // namespace tn
