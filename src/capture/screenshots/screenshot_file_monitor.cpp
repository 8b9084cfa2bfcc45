/*
 * Watches the screenshot folder by scanning it on a background serial queue every scanInterval and
 * reporting each file found on the main thread. start queues the scanner restart ahead of any
 * scan, so the serial order runs the restart first. scanning_ allows only one scan in flight until
 * its report ends. The shared alive_ flag, cleared by stop and by the destructor, keeps results
 * already posted to the main thread from reaching a stopped or destroyed monitor.
 * ScreenshotFileRules holds the file-name, recency and settling tests.
 */
#include "capture/screenshots/screenshot_file_monitor.h"

#include "capture/log_categories.h"
#include "capture/screenshots/periodic_task.h"
#include "capture/screenshots/screenshot_folder_scanner.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "core/process_limits.h"
#include "core/serial_queue.h"

#include <algorithm>

namespace tn {

namespace {

double secondsBetween(const QDateTime& earlier, const QDateTime& later)
{
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

const QStringList& commonPrefixes()
{
    static const QStringList prefixes = {QStringLiteral("screen shot "), QStringLiteral("screenshot "),
                                         QStringLiteral("screenshot_"), QStringLiteral("屏幕快照"),
                                         QStringLiteral("截屏")};
    return prefixes;
}

} // namespace

const QStringList& ScreenshotFileRules::extensions()
{
    static const QStringList list = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return list;
}

QStringList ScreenshotFileRules::namePrefixes(const QStringList& desktopPrefixes)
{
    QStringList all;
    // Prefixes are lowercased, and empty ones and duplicates are dropped, before the cover check.
    for (const QString& prefix : desktopPrefixes + commonPrefixes()) {
        if (!prefix.isEmpty() && !all.contains(prefix.toLower())) {
            all << prefix.toLower();
        }
    }
    QStringList kept;
    // A prefix is dropped when a shorter one starts it, since the shorter one matches every name
    // the longer one does: "Screenshot 2" becomes "screenshot 2" and is covered by "screenshot ".
    for (const QString& prefix : all) {
        const bool covered = std::any_of(all.begin(), all.end(), [&](const QString& other) {
            return other.size() < prefix.size() && prefix.startsWith(other);
        });
        if (!covered) {
            kept << prefix;
        }
    }
    return kept;
}

bool ScreenshotFileRules::isScreenshotFileName(const QString& fileName)
{
    return isScreenshotFileName(fileName, commonPrefixes());
}

bool ScreenshotFileRules::isScreenshotFileName(const QString& fileName, const QStringList& prefixes)
{
    // Names starting with a dot are refused before any other test.
    if (fileName.startsWith(QLatin1Char('.'))) {
        return false;
    }
    const QString lower = fileName.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // The extension is whatever follows the last dot, compared in lowercase: "Shot.PNG" passes,
    // while "shot.png.tmp" and a name with no dot fail.
    if (dot < 0 || !extensions().contains(lower.mid(dot + 1))) {
        return false;
    }
    // The name is lowercased but the prefixes are not, so only lowercase prefixes can match.
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& prefix) { return lower.startsWith(prefix); });
}

bool ScreenshotFileRules::isRecent(const QDateTime& fileDate, const QDateTime& lastCheck, const QDateTime& now)
{
    return fileDate > lastCheck || secondsBetween(fileDate, now) < recentWindow;
}

bool ScreenshotFileRules::isSettled(qint64 size, std::optional<qint64> sizeAtPreviousScan,
                                    const std::optional<QDateTime>& modified, const QDateTime& now)
{
    // A size that changed since the previous scan means the file is still growing; when there is
    // no earlier size, only the age decides.
    if (sizeAtPreviousScan && *sizeAtPreviousScan != size) {
        return false;
    }
    // A file with no modification date counts as settled.
    return !modified || secondsBetween(*modified, now) >= settleAge;
}

ScreenshotFileMonitor::ScreenshotFileMonitor(Environment environment, Config config)
    : config_(config)
    , env_(std::move(environment))
    , alive_(std::make_shared<bool>(true))
    , scanner_(std::make_shared<ScreenshotFolderScanner>(env_.location))
    , queue_(std::make_unique<SerialQueue>("tarnovelle.screenshots"))
{
    if (!env_.now) {
        env_.now = [] { return QDateTime::currentDateTime(); };
    }
    if (!env_.scheduler) {
        env_.scheduler = &Scheduler::main();
    }
}

ScreenshotFileMonitor::~ScreenshotFileMonitor()
{
    *alive_ = false;
}

bool ScreenshotFileMonitor::isRunning() const
{
    return timer_ != nullptr;
}

void ScreenshotFileMonitor::start()
{
    // stopped_ is never cleared, so a stopped monitor cannot start again.
    if (timer_ || stopped_) {
        return;
    }
    const QDateTime now = env_.now();
    queue_->async([scanner = scanner_, now] { scanner->restart(now); });
    timer_ = std::make_unique<PeriodicTask>(*env_.scheduler, config_.scanInterval, [this] { scanForNewScreenshots(); });
}

void ScreenshotFileMonitor::stop()
{
    stopped_ = true;
    timer_.reset();
    *alive_ = false; // a scan's findings already on their way to the main thread are not reported
    queue_->stop();
}

void ScreenshotFileMonitor::scanForNewScreenshots()
{
    // Timer ticks that arrive during a scan or its report are skipped, not queued.
    if (scanning_ || stopped_) {
        return;
    }
    scanning_ = true;
    const QDateTime now = env_.now();
    queue_->async([this, scanner = scanner_, alive = alive_, now, stop = queue_->stopToken()] {
        // The files that sends hold, waiting or under way, stay within the bound shared with every other road:
        // a burst that would take more waits by name in the folder, and so does everything while descriptors
        // are short.
        const int room = waitingFileRoom();
        auto found = std::make_shared<const std::vector<ScreenshotFolderScanner::Found>>(scanner->scan(now, room, stop));
        // When a stop was requested during the scan, its findings are dropped.
        if (stop.stop_requested()) {
            return;
        }
        MainThread::post([this, alive, found] {
            if (*alive) {
                report(found, 0);
            }
        });
    });
}

void ScreenshotFileMonitor::report(const std::shared_ptr<const std::vector<ScreenshotFolderScanner::Found>>& found, size_t from)
{
    // A long list goes in slices, and the main thread serves its other work between them.
    constexpr size_t slice = 50;
    const size_t end = std::min(found->size(), from + slice);
    for (size_t i = from; i < end; ++i) {
        const ScreenshotFolderScanner::Found& f = (*found)[i];
        logInfo(LogCategory::Screenshot, QStringLiteral("检测到系统截图文件：") + f.name);
        if (onScreenshotDetected) {
            onScreenshotDetected(f.file);
        }
    }
    if (end < found->size()) {
        // Later slices are posted with their start index; 120 files go as 0 to 49, 50 to 99 and
        // 100 to 119, and scanning_ clears only after the last slice.
        MainThread::postAfter(0, [this, alive = alive_, found, end] {
            if (*alive) {
                report(found, end);
            }
        });
        return;
    }
    scanning_ = false;
}

} // namespace tn
