#pragma once

#include "platform/pasteboard.h"

namespace tn::test {

// An in-memory pasteboard with a change count, as the system's would behave.
class FakePasteboard final : public Pasteboard {
public:
    int changeCount() const override
    {
        ++countReads;
        return count;
    }
    bool clearAndWriteString(const QString& value) override
    {
        if (!writable) {
            return false;
        }
        text = value;
        ++count;
        return true;
    }
    std::optional<QString> string() const override { return text; }

    // Another application copies something.
    void copyFromElsewhere(const std::optional<QString>& value)
    {
        text = value;
        ++count;
    }

    int count = 0;
    std::optional<QString> text;
    bool writable = true;
    mutable int countReads = 0;
};

} // namespace tn::test
