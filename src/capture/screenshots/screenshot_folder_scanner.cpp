#include "capture/screenshots/screenshot_folder_scanner.h"

#include "capture/log_categories.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "core/app_logger.h"
#include "platform/screenshot_location_provider.h"

#include <QBuffer>
#include <QFile>
#include <QHashFunctions>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace tn {

namespace {

// A listing made while the folder's modification time was this recent may have missed a file created in the
// same tick of the file system's clock (FAT keeps two seconds): the folder is listed again until it is older.
constexpr qint64 kListingMarginNs = 2'000'000'000;

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 realNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

QDateTime dateOf(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(nanoseconds(st.st_mtim) / 1'000'000);
}

QByteArray imageFormatOf(const QString& path)
{
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return extension == QLatin1String("png") ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg");
}

QString formatName(const QByteArray& format)
{
    return format == "png" ? QStringLiteral("PNG") : QStringLiteral("JPEG");
}

void logSkipped(const QString& name, const QString& reason)
{
    logWarn(LogCategory::Screenshot, QStringLiteral("跳过截图文件：%1（%2）").arg(name, reason));
}

// A file's bytes as a decoder reads them: once a stop is asked for, every read fails, and the decoder gives
// up at its next read instead of decoding the rest of a large picture.
class StoppableBuffer final : public QBuffer {
public:
    StoppableBuffer(QByteArray* bytes, std::stop_token stop) : QBuffer(bytes), stop_(std::move(stop)) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return stop_.stop_requested() ? -1 : QBuffer::readData(data, maxSize);
    }

private:
    std::stop_token stop_;
};

} // namespace

ScreenshotFileCheck::Outcome ScreenshotFileCheck::check(const QString& path, qint64 maxBytes, std::stop_token stop)
{
    if (stop.stop_requested()) {
        return {Verdict::Abandoned, {}, {}};
    }
    // No link is followed, and a FIFO put in the file's place does not make the open wait for a writer.
    auto opened = OpenedFile::open(path, OpenedFile::Links::Refuse);
    if (!opened) {
        const AppError& error = opened.error();
        if (error.code == OpenedFile::NotRegular) {
            return {Verdict::NotRegular, {}, {}};
        }
        const bool transient = error.domain == QLatin1String("NSPOSIXErrorDomain")
            && (error.code == EMFILE || error.code == ENFILE || error.code == ENOMEM);
        return {transient ? Verdict::TryLater : Verdict::Unreadable, {}, QString::fromLocal8Bit(std::strerror(error.code))};
    }
    const FileHandle file = std::move(opened).value();
    if (file->size() > maxBytes) {
        return {Verdict::TooLarge, {}, {}};
    }
    Result<QByteArray> bytes = file->read(0, file->size());
    if (!bytes) {
        return {Verdict::Unreadable, {}, {}};
    }
    // Unbuffered: every read the decoder makes looks at the stop.
    StoppableBuffer buffer(&bytes.value(), stop);
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The extension's format only, decoded whole within Qt's allocation limit: a header alone proves nothing.
    QImageReader reader(&buffer, imageFormatOf(path));
    reader.setDecideFormatFromContent(false);
    const bool decoded = !reader.read().isNull();
    if (stop.stop_requested()) {
        return {Verdict::Abandoned, {}, {}}; // a decoder cut short may have made an image of what it had
    }
    if (!decoded) {
        return {Verdict::NotAnImage, {}, {}};
    }
    return {Verdict::Accepted, file, {}};
}

ScreenshotFolderScanner::ScreenshotFolderScanner(ScreenshotLocationProvider* location, ReadEntry readEntry)
    : location_(location)
    , readEntry_(std::move(readEntry))
{
}

QStringList ScreenshotFolderScanner::namePrefixes()
{
    if (!prefixes_) {
        prefixes_ = ScreenshotFileRules::namePrefixes(location_ ? location_->screenshotNamePrefixes() : QStringList());
    }
    return *prefixes_;
}

void ScreenshotFolderScanner::forgetListing()
{
    listedFolder_.clear();
    listedState_ = {};
    listingMayMiss_ = true;
    listed_.clear();
    pending_.clear();
    deferred_.clear();
}

void ScreenshotFolderScanner::restart(const QDateTime& now)
{
    lastCheck_ = now;
    forgetListing();
    const QString folder = location_ ? location_->screenshotDirectory() : QString();
    QStringList forms;
    for (const QString& prefix : namePrefixes()) {
        forms << prefix + QStringLiteral("…");
    }
    logInfo(LogCategory::Screenshot, QStringLiteral("系统截图文件监控已启动，目录：%1，文件名：%2（%3）")
                                         .arg(folder, forms.join(QStringLiteral("、")),
                                              ScreenshotFileRules::extensions().join(QStringLiteral("、"))));
}

void ScreenshotFolderScanner::listingFailed(const QString& folder, int error)
{
    if (!std::exchange(listingFailed_, true)) {
        logWarn(LogCategory::Screenshot, QStringLiteral("无法列出截图目录：%1（%2），下次扫描重试")
                                             .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
    }
}

std::optional<QStringList> ScreenshotFolderScanner::list(const QString& folder, const FolderState& state)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listingFailed(folder, errno);
        return std::nullopt;
    }
    const bool sameFolder = folder == listedFolder_;
    const QStringList prefixes = namePrefixes();
    std::unordered_set<quint64> listed;
    QStringList fresh;
    for (;;) {
        errno = 0;
        const dirent* entry = readEntry_(dir);
        if (!entry) {
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!ScreenshotFileRules::isScreenshotFileName(name, prefixes)) {
            continue;
        }
        const quint64 key = qHashMulti(0, name, quint64(entry->d_ino));
        listed.insert(key);
        if (!sameFolder || !listed_.contains(key)) {
            fresh << name;
        }
    }
    const int error = errno; // 0 at the end of the folder
    ::closedir(dir);
    if (error != 0) {
        // Part of a listing: what it missed would count as seen.
        listingFailed(folder, error);
        return std::nullopt;
    }
    if (std::exchange(listingFailed_, false)) {
        logInfo(LogCategory::Screenshot, QStringLiteral("截图目录已可列出：") + folder);
    }
    listed_ = std::move(listed);
    listedFolder_ = folder;
    listedState_ = state;
    listingMayMiss_ = realNowNs() - state.modifiedNs < kListingMarginNs;
    return fresh;
}

std::vector<ScreenshotFolderScanner::Found> ScreenshotFolderScanner::scan(const QDateTime& now, int openBudget,
                                                                         std::stop_token stop)
{
    const QString folder = location_ ? location_->screenshotDirectory() : QString();
    struct stat folderStat {};
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
        forgetListing(); // listed afresh once it is there
        return {};
    }
    const FolderState state{quint64(folderStat.st_dev), quint64(folderStat.st_ino), nanoseconds(folderStat.st_mtim),
                            nanoseconds(folderStat.st_ctim)};
    if (folder != listedFolder_) {
        pending_.clear();
    }
    QStringList candidates;
    if (folder != listedFolder_ || state != listedState_ || listingMayMiss_) {
        const auto fresh = list(folder, state);
        if (!fresh) {
            return {}; // unreadable: tried again at the next scan
        }
        candidates = *fresh;
    }
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
        if (!candidates.contains(it.key())) {
            candidates << it.key();
        }
    }

    // The files that are whole, oldest first: while more are found than may be opened, the oldest go first.
    struct Whole {
        QString name;
        QDateTime date;
        qint64 size = 0;
    };
    std::vector<Whole> whole;
    QHash<QString, qint64> pending;
    for (const QString& name : candidates) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            continue; // gone
        }
        const QDateTime date = dateOf(st);
        // A file seen while it was being written was recent then: a late scan does not lose it. A file put in
        // place while the last listing ran may have been missed by it, though dated just before that scan.
        const QDateTime since = lastCheck_.addMSecs(-kListingMarginNs / 1'000'000);
        if (!pending_.contains(name) && !ScreenshotFileRules::isRecent(date, since, now)) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            logSkipped(name, QStringLiteral("不是普通文件：符号链接、管道或设备不会发送"));
            continue;
        }
        if (st.st_size > kMaxSentImageBytes) {
            logSkipped(name, QStringLiteral("大小 %1 字节，超过 %2 MiB").arg(qint64(st.st_size)).arg(kMaxSentImageMiB));
            continue;
        }
        const auto previous = pending_.contains(name) ? std::optional<qint64>(pending_.value(name)) : std::nullopt;
        if (!ScreenshotFileRules::isSettled(st.st_size, previous, date, now)) {
            pending.insert(name, st.st_size);
            continue;
        }
        whole.push_back({name, date, qint64(st.st_size)});
    }
    std::stable_sort(whole.begin(), whole.end(), [](const Whole& a, const Whole& b) { return a.date < b.date; });

    std::vector<Found> found;
    int waiting = 0;
    for (const Whole& w : whole) {
        const QString& name = w.name;
        const QString path = folder + QLatin1Char('/') + name;
        if (int(found.size()) >= openBudget) {
            // Waits by name, unopened, until the screenshots before it have let go of theirs.
            pending.insert(name, w.size);
            ++waiting;
            continue;
        }
        ScreenshotFileCheck::Outcome checked = ScreenshotFileCheck::check(path, kMaxSentImageBytes, stop);
        if (checked.verdict == ScreenshotFileCheck::Verdict::Abandoned) {
            return {};
        }
        if (checked.verdict == ScreenshotFileCheck::Verdict::TryLater) {
            pending.insert(name, w.size);
            if (!deferred_.contains(name)) {
                deferred_.insert(name);
                logWarn(LogCategory::Screenshot, QStringLiteral("截图文件暂时无法打开，下次扫描重试：%1（%2）").arg(name, checked.reason));
            }
            continue;
        }
        deferred_.remove(name);
        switch (checked.verdict) {
        case ScreenshotFileCheck::Verdict::Accepted:
            found.push_back({path, name, w.date, std::move(checked.file)});
            break;
        case ScreenshotFileCheck::Verdict::NotRegular:
            logSkipped(name, QStringLiteral("不是普通文件：符号链接、管道或设备不会发送"));
            break;
        case ScreenshotFileCheck::Verdict::TooLarge:
            logSkipped(name, QStringLiteral("超过 %1 MiB").arg(kMaxSentImageMiB));
            break;
        case ScreenshotFileCheck::Verdict::NotAnImage:
            logSkipped(name, QStringLiteral("内容不是 %1 图片").arg(formatName(imageFormatOf(name))));
            break;
        case ScreenshotFileCheck::Verdict::Unreadable:
            logSkipped(name, QStringLiteral("无法读取"));
            break;
        case ScreenshotFileCheck::Verdict::TryLater:
        case ScreenshotFileCheck::Verdict::Abandoned:
            break;
        }
    }
    if (waiting > 0 && !std::exchange(waitingForRoom_, true)) {
        logInfo(LogCategory::Screenshot, QStringLiteral("待发送的截图较多，%1 个截图文件等前面的发送完成后再打开").arg(waiting));
    } else if (waiting == 0) {
        waitingForRoom_ = false;
    }
    pending_ = std::move(pending);
    for (auto it = deferred_.begin(); it != deferred_.end();) {
        it = pending_.contains(*it) ? std::next(it) : deferred_.erase(it);
    }
    lastCheck_ = now;
    return found;
}

} // namespace tn
