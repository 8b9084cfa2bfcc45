/*
 * Computes where the week starts in the calendar's time zone and splits records into today, this
 * week and earlier groups, each group getting a fresh random id.
 */
#include "records/document_grouping.h"

#include <QLocale>

namespace tn {

DocumentCalendar DocumentCalendar::system()
{
    return {QTimeZone::systemTimeZone(), QLocale::system().firstDayOfWeek()};
}

QDateTime DocumentCalendar::startOfWeek(const QDateTime& now) const
{
    const QDate today = now.toTimeZone(timeZone).date();
    // Days back to the week's first day. With Monday first and today a Wednesday (3), back is
    // (3-1+7)%7 = 2. With Sunday first (7), back is (3-7+7)%7 = 3.
    const int back = (today.dayOfWeek() - static_cast<int>(firstDayOfWeek) + 7) % 7;
    const QDate first = today.addDays(-back);
    // Where a clock change skips midnight, the day starts at the first hour that exists.
    for (int hour = 0; hour < 3; ++hour) {
        QDateTime start(first, QTime(hour, 0), timeZone);
        if (start.isValid()) {
            return start;
        }
    }
    return QDateTime(first, QTime(0, 0), timeZone);
}

std::vector<DocumentGroupedRecord> groupRecordsByDate(const std::vector<FileRecord>& records, const QDateTime& now,
                                                      const DocumentCalendar& calendar)
{
    const QDate today = now.toTimeZone(calendar.timeZone).date();
    const QDateTime weekStart = calendar.startOfWeek(now);
    std::vector<FileRecord> todays, thisWeek, earlier;
    for (const FileRecord& r : records) {
        // Today is decided by calendar date in the calendar's zone. Any other time at or after the
        // week start, including future dates, goes to the week group.
        if (r.createdAt.toTimeZone(calendar.timeZone).date() == today) {
            todays.push_back(r);
        } else if (r.createdAt >= weekStart) {
            thisWeek.push_back(r);
        } else {
            earlier.push_back(r);
        }
    }
    std::vector<DocumentGroupedRecord> groups;
    const auto add = [&](const char* title, std::vector<FileRecord>& list) {
        if (!list.empty()) {
            // Ids are new on every call, so the same group gets a different id each time the
            // records are grouped.
            groups.push_back({QUuid::createUuid(), QString::fromUtf8(title), std::move(list)});
        }
    };
    add("今天", todays);
    add("本周", thisWeek);
    add("更早", earlier);
    return groups;
}

} // namespace tn
