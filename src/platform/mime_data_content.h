#pragma once

#include "platform/pasteboard.h"

#include <QMimeData>

namespace tn {

// Pasteboard content held in a QMimeData: an in-process clipboard, or Qt's view of another one read on the
// thread that owns it. Text is offered as "text/plain" in UTF-8.
class MimeDataContent final : public PasteboardContent {
public:
    explicit MimeDataContent(const QMimeData& data) : data_(data) {}

    QStringList formats() override
    {
        QStringList formats;
        for (const QString& format : data_.formats()) {
            if (!format.startsWith(QLatin1String("text/plain"))) {
                formats << format;
            }
        }
        if (data_.hasText()) {
            formats << QStringLiteral("text/plain");
        }
        return formats;
    }

    Fetch fetch(const QString& format, qint64 maxBytes, QByteArray& bytes) override
    {
        if (format == QLatin1String("text/plain")) {
            if (!data_.hasText()) {
                bytes.clear();
                return Fetch::Failed;
            }
            bytes = data_.text().toUtf8();
        } else if (data_.hasFormat(format)) {
            bytes = data_.data(format);
        } else {
            bytes.clear();
            return Fetch::Failed;
        }
        if (bytes.size() > maxBytes) {
            bytes.truncate(maxBytes);
            return Fetch::TooLarge;
        }
        return Fetch::Data;
    }

private:
    const QMimeData& data_;
};

} // namespace tn
