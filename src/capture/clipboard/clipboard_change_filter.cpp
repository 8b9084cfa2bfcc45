/*
 * Sorts a changed clipboard fingerprint into echo, re-owned or new; judge only reads the last-seen
 * state that noteSeen updates.
 */
#include "capture/clipboard/clipboard_change_filter.h"

namespace tn {

ClipboardChangeFilter::Verdict ClipboardChangeFilter::judge(const std::optional<QString>& fingerprint,
                                                            const std::optional<QString>& inbound,
                                                            bool heldByClipboardManager, qint64 nowMs) const
{
    if (!fingerprint) {
        return Verdict::New;
    }
    if (inbound && *inbound == *fingerprint) {
        return Verdict::Echo;
    }
    // With the default 1000 ms window, content seen at 5000 and judged at 5800 is Reowned; at 6000
    // it is New unless a clipboard manager holds it.
    if (lastSeen_ && *lastSeen_ == *fingerprint
        && (heldByClipboardManager || nowMs - lastSeenAt_ < reownWindow_.count())) {
        return Verdict::Reowned;
    }
    return Verdict::New;
}

void ClipboardChangeFilter::noteSeen(const std::optional<QString>& fingerprint, qint64 nowMs)
{
    if (fingerprint) {
        lastSeen_ = fingerprint;
        lastSeenAt_ = nowMs;
    }
}

} // namespace tn
