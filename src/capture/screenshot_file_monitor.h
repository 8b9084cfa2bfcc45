#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The rules by which the screenshot-folder monitor recognises a new screenshot file.
namespace tn {

struct ScreenshotFileRules {
    // Seconds: a file dated this recently before a scan counts even when it is older than the last scan.
    static constexpr double recentWindow = 5.0;
    // Seconds: a reported file is remembered while its date is younger than this.
    static constexpr double memory = 60.0;
    // Seconds: a file modified more recently than this may still be being written.
    static constexpr double settleAge = 0.5;

    // The extension is png, jpg or jpeg, and the name begins with "screen shot ", "screenshot ",
    // "screenshot_", "屏幕快照" or "截屏" (both compared lower-cased). Hidden files never count.
    static bool isScreenshotFileName(const QString& fileName);

    // The file's date is later than the last scan, or less than recentWindow before now.
    static bool isRecent(const QDateTime& fileDate, const QDateTime& lastCheck, const QDateTime& now);

    // Whether a file has finished being written: its size is the one seen at the previous scan (when it was
    // seen) and its modification date is at least settleAge old. A file without a modification date counts
    // as settled.
    static bool isSettled(qint64 size, std::optional<qint64> sizeAtPreviousScan, const std::optional<QDateTime>& modified,
                          const QDateTime& now);
};

} // namespace tn
