/*
 * Gives the screenshot file rules: a name test by prefix and image extension, a recency test
 * against the last check, and a settling test by size and age.
 */
#include "capture/screenshot_file_monitor.h"

#include <QStringList>

namespace tn {

namespace {

double secondsBetween(const QDateTime& earlier, const QDateTime& later)
{
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

} // namespace

bool ScreenshotFileRules::isScreenshotFileName(const QString& fileName)
{
    static const QStringList prefixes = {QStringLiteral("screen shot "), QStringLiteral("screenshot "),
                                         QStringLiteral("screenshot_"), QStringLiteral("屏幕快照"),
                                         QStringLiteral("截屏")};
    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    // Hidden files are refused before any other test.
    if (fileName.startsWith(QLatin1Char('.'))) {
        return false;
    }
    const QString lower = fileName.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // The extension is the text after the last dot, lowercased: "Screenshot_1.PNG" gives "png" and
    // passes, while a name with no dot fails.
    if (dot < 0 || !extensions.contains(lower.mid(dot + 1))) {
        return false;
    }
    // The prefix is matched on the lowercased name, so "screenshot.png" fails because it has no
    // space or underscore after the word.
    for (const QString& prefix : prefixes) {
        if (lower.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

bool ScreenshotFileRules::isRecent(const QDateTime& fileDate, const QDateTime& lastCheck, const QDateTime& now)
{
    // A file counts as recent if it is newer than the last check or younger than the recent
    // window, so a date slightly before the check still qualifies.
    return fileDate > lastCheck || secondsBetween(fileDate, now) < recentWindow;
}

bool ScreenshotFileRules::isSettled(qint64 size, std::optional<qint64> sizeAtPreviousScan,
                                    const std::optional<QDateTime>& modified, const QDateTime& now)
{
    // A size that changed since the previous scan means the file is still being written; with no
    // earlier size, only its age decides.
    if (sizeAtPreviousScan && *sizeAtPreviousScan != size) {
        return false;
    }
    // A file with no modification date counts as settled; otherwise its age must reach settleAge
    // seconds.
    return !modified || secondsBetween(*modified, now) >= settleAge;
}

} // namespace tn
