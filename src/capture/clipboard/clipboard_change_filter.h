#pragma once

#include "core/durations.h"

#include <QString>

#include <optional>

namespace tn {

// Decides whether a changed pasteboard content is news, from its fingerprint:
//
// - Echo: it equals the fingerprint of the phone's last text written to the pasteboard (the caller keeps
//   it until the phone sends another).
// - Re-owned: it equals the content handed on last, less than `reownWindow` before. Clipboard managers
//   take over the clipboard right after each copy with the same content, which is a second change.
//   The same text copied again seconds later is news again.
// - New: anything else, and content without a fingerprint.
//
// Pure state; the caller gives the time (monotonic milliseconds). Main thread.
class ClipboardChangeFilter {
public:
    enum class Verdict { New, Echo, Reowned };

    explicit ClipboardChangeFilter(Ms reownWindow = Ms{1000}) : reownWindow_(reownWindow) {}

    Verdict judge(const std::optional<QString>& fingerprint, const std::optional<QString>& inbound, qint64 nowMs) const;

    // The content was handed on at nowMs.
    void noteHandedOn(const std::optional<QString>& fingerprint, qint64 nowMs);

private:
    Ms reownWindow_;
    std::optional<QString> lastHandedOn_;
    qint64 lastHandedOnAt_ = 0;
};

} // namespace tn
