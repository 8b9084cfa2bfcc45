#pragma once

#include "capture/selection/selected_text_reader.h"

#include <optional>

namespace tn {

class ActiveAppProvider;
class Pasteboard;

// Reads the X11 PRIMARY selection, which GTK, Qt, terminals and browsers set to what the user selects.
// Only a selection made since the last read (or since markSeen) is read: a drag that selected nothing (a
// window move, a drag in a picture) would otherwise send an old selection again. The mark is a change
// count taken on the main thread, never at a press: the press and the owner change arrive over different
// X11 connections, in either order. Password entries do not set PRIMARY. Nothing is read while a file
// manager is the active application, as for the accessibility reader. The text is read away from the main
// thread, at most kMaxReadTextBytes of it. Main thread.
class PrimarySelectionReader final : public SelectedTextReader {
public:
    // primary: the PRIMARY selection with a change count; it and activeApp outlive the reader.
    PrimarySelectionReader(const Pasteboard& primary, const ActiveAppProvider& activeApp)
        : primary_(primary)
        , activeApp_(activeApp)
    {
    }

    void markSeen() override;
    void read(Done done) override;

private:
    const Pasteboard& primary_;
    const ActiveAppProvider& activeApp_;
    std::optional<int> seenCount_;
};

} // namespace tn
