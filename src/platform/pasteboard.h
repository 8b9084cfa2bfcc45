#pragma once

#include <QString>

#include <optional>

class QMimeData;

namespace tn {

// The general pasteboard as the application uses it: a change count that moves with every change (ours
// included), reading the content and replacing the whole content with a text.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual int changeCount() const = 0;
    // Clears the pasteboard and writes the text as its only content; false when no pasteboard is available.
    virtual bool clearAndWriteString(const QString& text) = 0;
    // The plain text on the pasteboard, none when it holds no text.
    virtual std::optional<QString> string() const = 0;
    // The whole content with the types it is offered in; the data of a type is read when asked for
    // (reading another application's content waits for that application). Valid until the next change;
    // none when no pasteboard is available.
    virtual const QMimeData* mimeData() const = 0;
};

} // namespace tn
