#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tn {

// A range of text in Unicode code points (the unit the desktop accessibility bus counts in).
struct AxTextRange {
    qint64 start = 0;
    qint64 length = 0;
    bool operator==(const AxTextRange&) const = default;
};

// The roles the selection reader tells apart; every other role is Other.
enum class AxRole { TextArea, TextField, ComboBox, SearchField, WebArea, Other };

class AxElement;
using AxElementPtr = std::shared_ptr<AxElement>;

// One object of another application's accessibility tree. Every call is synchronous and answers
// "nothing" (none, empty, nullptr) on any failure: an error, a missing attribute, a time-out, a value of an
// unexpected type. Main thread only.
class AxElement {
public:
    virtual ~AxElement() = default;

    // Equal for two handles of the same object.
    virtual QString identity() const = 0;
    virtual AxRole role() const = 0;
    // A password entry, or anything else marked as holding a secret: its text is never read.
    virtual bool isSecret() const = 0;
    virtual AxElementPtr parent() const = 0;
    virtual std::vector<AxElementPtr> children() const = 0;

    // The selected text as one attribute, where the toolkit offers it.
    virtual std::optional<QString> selectedText() const { return std::nullopt; }
    virtual std::vector<AxTextRange> selectedTextRanges() const = 0;
    virtual std::optional<AxTextRange> selectedTextRange() const = 0;
    virtual std::optional<QString> stringForRange(const AxTextRange& range) const = 0;
    // The whole text of the element.
    virtual std::optional<QString> value() const = 0;
    // A browser's own selection object, where the toolkit has one.
    virtual std::optional<QString> selectedTextMarkerRangeString() const { return std::nullopt; }

    // For an application element: its focused window and all its windows.
    virtual AxElementPtr focusedWindow() const = 0;
    virtual std::vector<AxElementPtr> windows() const = 0;
    // Asks a browser application to expose its full web tree; ignored where there is no such switch.
    virtual void setEnhancedUserInterface() {}
};

// The session's accessibility tree as a whole.
class AxDesktop {
public:
    virtual ~AxDesktop() = default;
    // Whether applications publish their trees at all (the accessibility bus is switched on).
    virtual bool isEnabled() const = 0;
    // The element that has the keyboard focus in process pid; with pid 0, in whichever application has it.
    virtual AxElementPtr focusedElement(qint64 pid) = 0;
    // The application element of a process, nullptr when it publishes none.
    virtual AxElementPtr applicationElement(qint64 pid) = 0;
};

} // namespace tn
