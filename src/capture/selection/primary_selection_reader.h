#pragma once

#include "capture/selection/selected_text_reader.h"

#include <optional>

namespace tn {

class Pasteboard;

// Reads the X11 PRIMARY selection, which GTK, Qt, terminals and browsers set to what the user selects.
// Only a selection made since the last read (or since markSeen) is read: a drag that selected nothing (a
// window move, a drag in a picture) would otherwise send an old selection again. The mark is a change
// count taken on the main thread, never at a press: the press and the owner change arrive over different
// X11 connections, in either order. Password entries do not set PRIMARY. Main thread; the read waits for
// the owner like any clipboard read.
class PrimarySelectionReader final : public SelectedTextReader {
public:
    // primary: the PRIMARY selection with a change count; outlives the reader.
    explicit PrimarySelectionReader(const Pasteboard& primary) : primary_(primary) {}

    void markSeen() override;
    Result read() override;

private:
    const Pasteboard& primary_;
    std::optional<int> seenCount_;
};

} // namespace tn
