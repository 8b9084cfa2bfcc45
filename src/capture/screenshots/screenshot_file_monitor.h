#pragma once

#include "core/durations.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tn {

class PeriodicTask;
class Scheduler;
class ScreenshotLocationProvider;

// The rules by which the screenshot-folder monitor recognises a new screenshot file.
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

struct ScreenshotFileMonitorConfig {
    Ms scanInterval{1000};
};

struct ScreenshotFileMonitorEnvironment {
    ScreenshotLocationProvider* location = nullptr;
    Scheduler* scheduler = nullptr; // the scan timer; Scheduler::main() when null
    std::function<QDateTime()> now; // the wall clock; the system's when empty
};

// Looks once a second into the folder where the desktop saves screenshots and reports each new screenshot
// file exactly once, oldest first, to onScreenshotDetected. A file that is still being written waits for a
// later scan. Started by the pasteboard watch; runs until the process ends, whatever the screenshot switch,
// the mode or the phone's reachability.
//
// Main thread. The folder is asked of the location provider at every scan. File dates are wall-clock
// times, so the monitor compares them with the wall clock of its environment.
class ScreenshotFileMonitor {
public:
    using Config = ScreenshotFileMonitorConfig;
    using Environment = ScreenshotFileMonitorEnvironment;

    static ScreenshotFileMonitor& shared();
    // Without a location the monitor has no folder to scan.
    explicit ScreenshotFileMonitor(Environment environment = {}, Config config = {});
    virtual ~ScreenshotFileMonitor();
    ScreenshotFileMonitor(const ScreenshotFileMonitor&) = delete;
    ScreenshotFileMonitor& operator=(const ScreenshotFileMonitor&) = delete;

    // Called with the path of each new screenshot.
    std::function<void(const QString& path)> onScreenshotDetected;

    // Starts the scans; a later call keeps the running timer and what it remembers.
    virtual void start();
    bool isRunning() const;
    QString screenshotDirectory() const;
    // One scan.
    void scanForNewScreenshots();

private:
    bool isRemembered(const QString& path, const QDateTime& cutoff) const;

    Config config_;
    Environment env_;
    std::unique_ptr<PeriodicTask> timer_;
    QDateTime lastCheck_;
    QSet<QString> processed_;
    // Sizes of screenshot files that were waiting to be finished at the last scan.
    QHash<QString, qint64> unsettled_;
};

} // namespace tn
