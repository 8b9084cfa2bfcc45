#include "capture/screenshots/screenshot_file_monitor.h"

#include "capture/log_categories.h"
#include "capture/screenshots/periodic_task.h"
#include "core/app_logger.h"
#include "platform/screenshot_location_provider.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace tn {

namespace {

double secondsBetween(const QDateTime& earlier, const QDateTime& later)
{
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

// The modification date, else the creation date; none when the file has neither.
std::optional<QDateTime> fileDate(const QFileInfo& info)
{
    if (const QDateTime modified = info.lastModified(); modified.isValid()) {
        return modified;
    }
    if (const QDateTime born = info.birthTime(); born.isValid()) {
        return born;
    }
    return std::nullopt;
}

} // namespace

bool ScreenshotFileRules::isScreenshotFileName(const QString& fileName)
{
    static const QStringList prefixes = {QStringLiteral("screen shot "), QStringLiteral("screenshot "),
                                         QStringLiteral("screenshot_"), QStringLiteral("屏幕快照"),
                                         QStringLiteral("截屏")};
    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    if (fileName.startsWith(QLatin1Char('.'))) {
        return false;
    }
    const QString lower = fileName.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || !extensions.contains(lower.mid(dot + 1))) {
        return false;
    }
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& prefix) { return lower.startsWith(prefix); });
}

bool ScreenshotFileRules::isRecent(const QDateTime& fileDate, const QDateTime& lastCheck, const QDateTime& now)
{
    return fileDate > lastCheck || secondsBetween(fileDate, now) < recentWindow;
}

bool ScreenshotFileRules::isSettled(qint64 size, std::optional<qint64> sizeAtPreviousScan,
                                    const std::optional<QDateTime>& modified, const QDateTime& now)
{
    if (sizeAtPreviousScan && *sizeAtPreviousScan != size) {
        return false;
    }
    return !modified || secondsBetween(*modified, now) >= settleAge;
}

ScreenshotFileMonitor::ScreenshotFileMonitor(Environment environment, Config config)
    : config_(config)
    , env_(std::move(environment))
{
    if (!env_.now) {
        env_.now = [] { return QDateTime::currentDateTime(); };
    }
    if (!env_.scheduler) {
        env_.scheduler = &Scheduler::main();
    }
    lastCheck_ = env_.now();
}

ScreenshotFileMonitor::~ScreenshotFileMonitor() = default;

bool ScreenshotFileMonitor::isRunning() const
{
    return timer_ != nullptr;
}

QString ScreenshotFileMonitor::screenshotDirectory() const
{
    return env_.location ? env_.location->screenshotDirectory() : QString();
}

void ScreenshotFileMonitor::start()
{
    if (timer_) {
        return;
    }
    lastCheck_ = env_.now();
    processed_.clear();
    unsettled_.clear();
    timer_ = std::make_unique<PeriodicTask>(*env_.scheduler, config_.scanInterval, [this] { scanForNewScreenshots(); });
    logInfo(LogCategory::Screenshot, QStringLiteral("系统截图文件监控已启动，目录：") + screenshotDirectory());
}

void ScreenshotFileMonitor::scanForNewScreenshots()
{
    const QString folder = screenshotDirectory();
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.exists()) {
        return;
    }
    const QDateTime now = env_.now();
    if (!folderInfo.isDir() || !folderInfo.isReadable()) {
        return;
    }

    struct Candidate {
        QString path;
        QString name;
        QDateTime date;
    };
    std::vector<Candidate> candidates;
    QHash<QString, qint64> unsettled;
    // Names first: a large folder costs one stat per screenshot, not one per file.
    QDirIterator entries(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        if (!ScreenshotFileRules::isScreenshotFileName(name)) {
            continue;
        }
        const QString path = entries.filePath();
        if (processed_.contains(path)) {
            continue;
        }
        const QFileInfo info(path);
        if (!info.exists()) {
            continue;
        }
        const std::optional<QDateTime> date = fileDate(info);
        const QDateTime when = date.value_or(now);
        if (!ScreenshotFileRules::isRecent(when, lastCheck_, now)) {
            continue;
        }
        const QDateTime modified = info.lastModified();
        const auto previousSize = unsettled_.contains(path) ? std::optional<qint64>(unsettled_.value(path)) : std::nullopt;
        if (!ScreenshotFileRules::isSettled(info.size(), previousSize,
                                            modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt, now)) {
            unsettled.insert(path, info.size());
            continue;
        }
        candidates.push_back({path, name, when});
    }
    lastCheck_ = now;
    unsettled_ = std::move(unsettled);

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.date < b.date; });
    for (const Candidate& c : candidates) {
        processed_.insert(c.path);
        logInfo(LogCategory::Screenshot, QStringLiteral("检测到系统截图文件：") + c.name);
        if (onScreenshotDetected) {
            onScreenshotDetected(c.path);
        }
    }

    const QDateTime cutoff = now.addMSecs(static_cast<qint64>(-ScreenshotFileRules::memory * 1000));
    for (auto it = processed_.begin(); it != processed_.end();) {
        it = isRemembered(*it, cutoff) ? std::next(it) : processed_.erase(it);
    }
}

bool ScreenshotFileMonitor::isRemembered(const QString& path, const QDateTime& cutoff) const
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return false; // gone: a new screenshot under the same name is new again
    }
    const std::optional<QDateTime> date = fileDate(info);
    return !date || *date > cutoff;
}

} // namespace tn
