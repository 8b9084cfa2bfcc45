#pragma once

#include "platform/mime_data_content.h"
#include "platform/pasteboard.h"

#include <QMimeData>

#include <memory>
#include <optional>
#include <vector>

namespace tn::test {

// An in-memory pasteboard with a change count, as the system's would behave. A read inspects the content
// at once and finishes at once, or, while holdReads is set, when the test calls finishReads(). While
// ownerPaused is set (until the next copy), reads find an owner that is not asked.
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
    void read(Inspect inspect, std::function<void()> done) const override
    {
        ++reads;
        ManagedContent content(*content_, heldByClipboardManager, ownerPaused);
        inspect(&content);
        if (holdReads) {
            held_.push_back(std::move(done));
        } else {
            done();
        }
    }
    void finishReads()
    {
        for (auto& done : std::exchange(held_, {})) {
            done();
        }
    }

    // The plain text on the pasteboard, none when it holds no text.
    std::optional<QString> string() const
    {
        if (!content_->hasText()) {
            return std::nullopt;
        }
        return content_->text();
    }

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
        heldByClipboardManager = false;
        ownerPaused = false;
        ++count;
    }
    // A clipboard manager takes the content over: the same content, a change, held by the manager.
    void takeOverByClipboardManager()
    {
        heldByClipboardManager = true;
        ++count;
    }

    int count = 0;
    bool writable = true;
    bool heldByClipboardManager = false;
    bool holdReads = false;
    bool ownerPaused = false;
    mutable int countReads = 0;
    mutable int reads = 0;

private:
    class ManagedContent final : public PasteboardContent {
    public:
        ManagedContent(const QMimeData& data, bool held, bool paused) : data_(data), held_(held), paused_(paused) {}
        QStringList formats() override { return paused_ ? QStringList() : data_.formats(); }
        Fetch fetch(const QString& format, qint64 maxBytes, QByteArray& bytes) override
        {
            if (paused_) {
                bytes.clear();
                return Fetch::Failed;
            }
            return data_.fetch(format, maxBytes, bytes);
        }
        bool isHeldByClipboardManager() const override { return held_; }
        bool isOwnerPaused() const override { return paused_; }

    private:
        MimeDataContent data_;
        bool held_;
        bool paused_;
    };

    std::unique_ptr<QMimeData> content_ = std::make_unique<QMimeData>();
    mutable std::vector<std::function<void()>> held_;
};

} // namespace tn::test
