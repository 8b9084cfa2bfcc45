#pragma once

#include <QString>

#include <optional>

namespace tn {

// The general pasteboard as the application uses it: a change count that moves with every change (ours
// included), reading the plain text and replacing the whole content with a text.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual int changeCount() const = 0;
    // Clears the pasteboard and writes the text as its only content; false when no pasteboard is available.
    virtual bool clearAndWriteString(const QString& text) = 0;
    // The plain text on the pasteboard, none when it holds no text.
    virtual std::optional<QString> string() const = 0;
};

} // namespace tn
