#pragma once

#include "capture/screenshots/screenshot_folder_scanner.h"
#include "core/durations.h"
#include "core/opened_file.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tn {

class PeriodicTask;
class Scheduler;
class ScreenshotLocationProvider;
class SerialQueue;

// The rules by which the screenshot-folder monitor recognises a new screenshot file.
struct ScreenshotFileRules {
    // Seconds: a file dated this recently before a scan counts even when it is older than the last scan.
    static constexpr double recentWindow = 5.0;
    // Seconds: a file modified more recently than this may still be being written.
    static constexpr double settleAge = 0.5;

    // "png", "jpg", "jpeg".
    static const QStringList& extensions();
    // The beginnings of screenshot names, lower-cased: the desktop's own in the user's language (given),
    // then "screen shot ", "screenshot ", "screenshot_", "屏幕快照" and "截屏"; a beginning that another
    // one already covers is left out.
    static QStringList namePrefixes(const QStringList& desktopPrefixes = {});
    // The extension is one of extensions() and the name begins with one of the prefixes (both compared
    // lower-cased); without prefixes, the ones every desktop uses. Hidden files never count.
    static bool isScreenshotFileName(const QString& fileName);
    static bool isScreenshotFileName(const QString& fileName, const QStringList& prefixes);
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
    std::function<QDateTime()> now; // the wall clock, read on the main thread; the system's when empty
};

// Looks once a second into the folder where the desktop saves screenshots and reports each new screenshot
// file exactly once, oldest first, to onScreenshotDetected. A file that is still being written waits for a
// later scan; a file that is not a regular file, is larger than 64 MiB or does not decode as the image its
// extension names is skipped with one line. While there is no waitingFileRoom() (the files that sends hold
// open reach the bound, or descriptors are short), further screenshots wait in the folder, by name, and are
// checked and reported as earlier ones end.
// Started by the pasteboard watch; runs until the application quits, whatever the screenshot switch, the
// mode or the phone's reachability.
//
// The timer and the reports are on the main thread; the location's look-ups, the folder's listing and the
// files' checks run on a thread of the monitor's own ("tarnovelle.screenshots"), one scan at a time: a tick
// that comes while a scan is under way is skipped; a scan that found many reports them in slices, the scan
// ending with its last slice. File dates are wall-clock times, so the monitor compares them with the wall
// clock of its environment.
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

    // Called on the main thread with each new screenshot: the descriptor that its check read (its path
    // names it), from which it is sent.
    std::function<void(const FileHandle& file)> onScreenshotDetected;

    // Starts the scans and, on the monitor's thread, logs the folder watched and the names taken; a later
    // call keeps the running timer and what it remembers.
    virtual void start();
    // The application quits: the scans end for good. A scan under way ends at its next file, or within the
    // file's check (a large picture's decoding), and finds nothing; nothing more is scanned or reported.
    void stop();
    bool isRunning() const;
    // One scan, unless one is under way; what it finds is reported once it is done.
    void scanForNewScreenshots();
    bool isScanning() const { return scanning_; }

private:
    void report(const std::shared_ptr<const std::vector<ScreenshotFolderScanner::Found>>& found, size_t from);

    Config config_;
    Environment env_;
    std::unique_ptr<PeriodicTask> timer_;
    bool scanning_ = false;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<ScreenshotFolderScanner> scanner_;
    // Last, so that it is gone (its work done) before what that work uses.
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace tn
