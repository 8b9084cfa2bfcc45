#pragma once

#include "capture/text_limits.h"
#include "core/opened_file.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include <dirent.h>

namespace tn {

class ScreenshotLocationProvider;

// Whether a file found in the screenshot folder may go to the phone: a regular file (no symbolic link,
// FIFO or device), of at most maxBytes, whose bytes decode as the image its extension names. Opens the file
// without following a link and without waiting for a writer, and reads it: never on the main thread. An
// accepted file comes with the descriptor that was checked, which is what the file is sent from.
// A stop asked for through `stop` ends the check at its next step, a large picture's decoding included.
struct ScreenshotFileCheck {
    // TryLater: the process or the system had no descriptor (or memory) to spare for the open.
    // Abandoned: stopped before a verdict.
    enum class Verdict { Accepted, NotRegular, TooLarge, NotAnImage, Unreadable, TryLater, Abandoned };
    struct Outcome {
        Verdict verdict = Verdict::Unreadable;
        FileHandle file; // when accepted
        QString reason;  // the system's words, when it could not be opened or read
    };

    static Outcome check(const QString& path, qint64 maxBytes = kMaxSentImageBytes, std::stop_token stop = {});
};

// The scans of the screenshot-folder monitor, on the monitor's own thread: everything here may wait for
// the file system, the desktop's settings or a file's bytes. One thread at a time.
//
// A scan of a folder that has not changed since it was last listed is one stat of the folder (besides the
// location's own look-ups): only a changed folder is listed again, and only names that were not there at
// the last listing (or that now name another file) are looked at, with the files still being written.
class ScreenshotFolderScanner {
public:
    struct Found {
        QString path;
        QString name;
        QDateTime date;
        FileHandle file; // the descriptor that was checked
    };

    // Reads the next entry of a listing, as ::readdir does.
    using ReadEntry = std::function<dirent*(DIR*)>;

    explicit ScreenshotFolderScanner(ScreenshotLocationProvider* location, ReadEntry readEntry = ::readdir);

    // Starts afresh at `now`: files already in the folder count only when dated within the recent window.
    // Logs the folder watched and the name forms taken.
    void restart(const QDateTime& now);
    // New screenshots that are whole and pass the file check, oldest first. A screenshot-named file that fails
    // the check is skipped with one line. A file still being written stays a candidate until it is whole,
    // however late the next scan comes; so does one that could not be opened for want of descriptors (with
    // one line). A listing that fails is logged (once until one succeeds again), and its new files are
    // found by the next listing that succeeds. At most openBudget files are opened and come back with their
    // descriptors (the oldest); the other whole ones wait by name, unopened, for a later scan (one line when
    // they begin to wait), and are checked then. A stop asked for through `stop` ends the scan at its next
    // file, or within the file's check: it then finds nothing.
    std::vector<Found> scan(const QDateTime& now, int openBudget = std::numeric_limits<int>::max(),
                            std::stop_token stop = {});

private:
    struct FolderState {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        friend bool operator==(const FolderState&, const FolderState&) = default;
    };

    QStringList namePrefixes();
    // Lists the folder; returns the screenshot names that are new since the last listing.
    std::optional<QStringList> list(const QString& folder, const FolderState& state);
    void listingFailed(const QString& folder, int error);
    void forgetListing();

    ScreenshotLocationProvider* location_;
    ReadEntry readEntry_;
    std::optional<QStringList> prefixes_;
    QDateTime lastCheck_;
    // The last listing: its folder and the folder's state then, and the screenshot names it held (hashed
    // with the file's inode, so a name that comes back for another file is new).
    QString listedFolder_;
    FolderState listedState_;
    bool listingMayMiss_ = true;
    std::unordered_set<quint64> listed_;
    // Screenshots still being written, or waiting for a descriptor or for room: their size at the last scan.
    QHash<QString, qint64> pending_;
    // Of those, the ones waiting for a descriptor (said once each).
    QSet<QString> deferred_;
    // Whole screenshots are waiting by name for room to be opened (said once until none waits).
    bool waitingForRoom_ = false;
    bool listingFailed_ = false;
};

} // namespace tn
