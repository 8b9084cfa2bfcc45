#pragma once

#include "platform/pasteboard.h"

#include <QMimeData>

#include <memory>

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
        copyFromElsewhere(value);
        return true;
    }
    std::optional<QString> string() const override
    {
        if (!content_->hasText()) {
            return std::nullopt;
        }
        return content_->text();
    }
    const QMimeData* mimeData() const override { return content_.get(); }

    // Another application copies a text (none: something without text).
    void copyFromElsewhere(const std::optional<QString>& value)
    {
        auto data = std::make_unique<QMimeData>();
        if (value) {
            data->setText(*value);
        }
        copyFromElsewhere(std::move(data));
    }
    // Another application copies this content.
    void copyFromElsewhere(std::unique_ptr<QMimeData> data)
    {
        content_ = std::move(data);
        ++count;
    }

    int count = 0;
    bool writable = true;
    mutable int countReads = 0;

private:
    std::unique_ptr<QMimeData> content_ = std::make_unique<QMimeData>();
};

} // namespace tn::test
