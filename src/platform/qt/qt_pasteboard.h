#pragma once

#include "platform/pasteboard.h"

class QClipboard;

namespace tn {

// The system clipboard through QClipboard (the X11 CLIPBOARD selection on Linux). QClipboard has no change
// count, so this keeps one: it moves on every change notice and on every write of our own. External
// changes are seen in the background on X11 (XFixes); under Wayland only while the application has focus,
// so the application runs on X11 (XWayland) there. Without a GUI application there is no clipboard: the
// count stays still, reads give nothing and writes fail.
//
// selection() is the same over the X11 PRIMARY selection: the text last selected in any application.
class QtPasteboard final : public Pasteboard {
public:
    static QtPasteboard& general();
    static QtPasteboard& selection();

    int changeCount() const override;
    bool clearAndWriteString(const QString& text) override;
    std::optional<QString> string() const override;
    const QMimeData* mimeData() const override;

private:
    explicit QtPasteboard(int mode) : mode_(mode) {}
    QClipboard* clipboard() const;

    int mode_; // QClipboard::Mode

    mutable int count_ = 0;
    mutable bool watching_ = false;
    bool writing_ = false;
    bool changedDuringWrite_ = false;
};

} // namespace tn
