#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tn {

// One row of the table "file_record": a stored document and the name of its file under "Files".
//
// Rows are written by another program. The stored form of createdAt is UTC text
// "yyyy-MM-dd HH:mm:ss.SSS" (e.g. "2024-05-01 08:30:00.000"): it sorts by time as text and SQLite's
// date functions read it. ISO-8601 text with a "T" separator, any number of fraction digits, or an
// explicit "Z"/"±HH:MM" offset is read as well; text without an offset is UTC.
struct FileRecord {
    std::optional<qint64> id;
    QString userId;
    QDateTime createdAt; // in UTC as read
    QString fileName;
    qint64 fileSize = 0;
    std::optional<QString> mimeType;
    QString storageKey;

    bool operator==(const FileRecord&) const = default;
};

// The stored form of createdAt, and its reader. The reader gives nothing for text it cannot read.
QString formatStoredDate(const QDateTime& when);
std::optional<QDateTime> parseStoredDate(const QString& text);

} // namespace tn
