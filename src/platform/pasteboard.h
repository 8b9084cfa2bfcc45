#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tn {

// One look at the pasteboard's content, taken on a worker thread: the types it is offered in and the data
// of a type, fetched when asked for. Every fetch is bounded: an owner that does not answer in time gives
// nothing, and no more than the asked-for number of bytes is read.
class PasteboardContent {
public:
    enum class Fetch {
        Data,     // bytes holds the whole data
        TooLarge, // the data is longer than maxBytes: bytes holds its first maxBytes bytes
        Failed,   // no data: the type is not offered, the owner refused or did not answer
    };

    virtual ~PasteboardContent() = default;
    // The offered types as MIME types ("text/plain" for text, UTF-8 when fetched).
    virtual QStringList formats() = 0;
    virtual Fetch fetch(const QString& format, qint64 maxBytes, QByteArray& bytes) = 0;
    // The content is held by a clipboard manager that took it over from the program the user copied in,
    // so it is that copy again, however long after it.
    virtual bool isHeldByClipboardManager() const { return false; }
    // The owner is not asked now: it failed to answer lately and is paused. Nothing is offered; a read
    // once the pause ends (or the owner claims the pasteboard anew) finds the content.
    virtual bool isOwnerPaused() const { return false; }
};

// The general pasteboard as the application uses it: a change count that moves with every change (ours
// included), reading the content away from the main thread, and replacing the whole content with a text.
class Pasteboard {
public:
    // Runs on the reading thread with the content as it is then; none when nothing can be read (no
    // pasteboard, nobody owns it).
    using Inspect = std::function<void(PasteboardContent* content)>;

    virtual ~Pasteboard() = default;
    virtual int changeCount() const = 0;
    // Clears the pasteboard and writes the text as its only content; false when no pasteboard is available.
    virtual bool clearAndWriteString(const QString& text) = 0;
    // Reads the content: `inspect` runs on a thread that may wait for the owner, then `done` runs on the
    // main thread (possibly before read returns). Reading another application's content waits for it, so
    // nothing the main thread needs must be done in `inspect`.
    virtual void read(Inspect inspect, std::function<void()> done) const = 0;
};

} // namespace tn
