#pragma once

#include "platform/pasteboard.h"

#include <memory>

class QClipboard;

namespace tn {

class X11SelectionReader;

// The system clipboard (the X11 CLIPBOARD selection on Linux). Changes are counted and the phone's text is
// written through QClipboard; QClipboard has no change count, so this keeps one: it moves on every change
// notice and on every write of our own. External changes are seen in the background on X11 (XFixes);
// under Wayland only while the application has focus, so the application runs on X11 (XWayland) there.
//
// Reading another application's content waits for it, so on X11 it is read over a connection of its own
// on a worker thread (X11SelectionReader), each request bounded by a deadline; on other platforms through
// QClipboard on the main thread. Without a GUI application there is no clipboard: the count stays still,
// reads find nothing and writes fail.
//
// selection() is the same over the X11 PRIMARY selection: the text last selected in any application.
class QtPasteboard final : public Pasteboard {
public:
    static QtPasteboard& general();
    static QtPasteboard& selection();
    ~QtPasteboard() override;

    int changeCount() const override;
    bool clearAndWriteString(const QString& text) override;
    void read(Inspect inspect, std::function<void()> done) const override;
    // The application quits: the worker thread ends (a read under way ends at its next wait for the owner),
    // and no read runs any more.
    void stopReading();

private:
    explicit QtPasteboard(int mode);
    QClipboard* clipboard() const;
    X11SelectionReader* x11Reader() const;

    int mode_; // QClipboard::Mode

    mutable int count_ = 0;
    mutable bool watching_ = false;
    bool writing_ = false;
    bool changedDuringWrite_ = false;
    bool stopped_ = false;
    mutable std::unique_ptr<X11SelectionReader> x11Reader_;
};

} // namespace tn
