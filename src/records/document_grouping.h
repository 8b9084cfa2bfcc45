#pragma once

#include "records/file_record.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <vector>

namespace tn {

// One date group of the document list: "今天", "本周" or "更早".
struct DocumentGroupedRecord {
    QUuid id;
    QString title;
    std::vector<FileRecord> records;
};

// The user's calendar as the grouping and the row dates need it.
struct DocumentCalendar {
    QTimeZone timeZone;
    Qt::DayOfWeek firstDayOfWeek = Qt::Monday;

    // The system time zone and the system locale's first weekday.
    static DocumentCalendar system();
    // 00:00 of the first day of the week that contains now.
    QDateTime startOfWeek(const QDateTime& now) const;
};

// Today's records, then those from the start of this week on (later dates included), then the rest;
// empty groups are left out and each group keeps the order of the input.
std::vector<DocumentGroupedRecord> groupRecordsByDate(const std::vector<FileRecord>& records, const QDateTime& now,
                                                      const DocumentCalendar& calendar);

} // namespace tn
