/*
 * Writes createdAt as UTC text with milliseconds, and reads back the stored forms that FileRecord
 * describes.
 */
#include "records/file_record.h"

#include <QTimeZone>

namespace tn {

QString formatStoredDate(const QDateTime& when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseStoredDate(const QString& raw)
{
    QString text = raw.trimmed();
    if (text.size() < 10) {
        return std::nullopt;
    }
    // SQLite's own form separates date and time with a space; ISO-8601 with a "T".
    if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) {
        text[10] = QLatin1Char('T');
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    // Only the text after the date part is searched, so the date's own dashes never count as an
    // offset. Text with no Z, + or - there keeps its clock time and is given the UTC zone without
    // conversion.
    const QStringView timePart = QStringView(text).mid(11);
    const bool hasOffset = timePart.endsWith(QLatin1Char('Z')) || timePart.contains(QLatin1Char('+'))
        || timePart.contains(QLatin1Char('-'));
    if (hasOffset) {
        return parsed.toUTC();
    }
    return QDateTime(parsed.date(), parsed.time(), QTimeZone::utc());
}

} // namespace tn
