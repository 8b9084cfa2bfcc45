#include "capture/clipboard/clipboard_change_filter.h"

namespace tn {

ClipboardChangeFilter::Verdict ClipboardChangeFilter::judge(const std::optional<QString>& fingerprint,
                                                            const std::optional<QString>& inbound, qint64 nowMs) const
{
    if (!fingerprint) {
        return Verdict::New;
    }
    if (inbound && *inbound == *fingerprint) {
        return Verdict::Echo;
    }
    if (lastHandedOn_ && *lastHandedOn_ == *fingerprint && nowMs - lastHandedOnAt_ < reownWindow_.count()) {
        return Verdict::Reowned;
    }
    return Verdict::New;
}

void ClipboardChangeFilter::noteHandedOn(const std::optional<QString>& fingerprint, qint64 nowMs)
{
    lastHandedOn_ = fingerprint;
    lastHandedOnAt_ = nowMs;
}

} // namespace tn
