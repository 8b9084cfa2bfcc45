/*
 * Writes the application log. Each line goes to the listeners, is formatted, then is queued on a
 * serial queue that appends it to standard output and to this launch's private file, each within
 * the limits. write is the entry point. appendLogLine runs on the queue, or on the caller's thread
 * once the queue has finished, always under appendMutex_. Log lines and printToStdout share one
 * standard-output allowance through admitStdout. The constructor opens the file once and prunes
 * older launch logs, and exportLog drains the queue before copying.
 */
#include "core/app_logger.h"

#include "core/app_paths.h"
#include "core/log_categories.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn {

namespace {

// Keeps each log entry on one physical line: a CR becomes the two characters backslash and r, and
// an LF becomes backslash and n, so a message "a", LF, "b" is written as a, backslash, n, b.
QString escapeLineBreaks(QString text)
{
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    return text;
}

// "64 MiB", or the bytes of a size that is no whole number of MiB.
QString sizeText(qint64 bytes)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // For example, 67108864 bytes gives "64 MiB", while 1000 bytes is not a whole MiB and shows
    // the byte count with its unit.
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB) : QStringLiteral("%1 字节").arg(bytes);
}

void writeStdoutLine(const QByteArray& line)
{
    // Flushed after each line so that output shows at once even when stdout is a fully buffered
    // pipe.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

AppLogger& AppLogger::shared()
{
    // A function-local static, built once on the first call. The lambda makes the folder above
    // Logs private before the constructor makes Logs itself private.
    static AppLogger instance([] {
        // The application's own folder above the logs is private as well.
        const QString folder = defaultLogFolder();
        AppPaths::ensurePrivateDir(QFileInfo(folder).absolutePath());
        return folder;
    }());
    return instance;
}

QString AppLogger::defaultLogFolder()
{
    // With no data location, logs fall back to a Tarnovelle folder inside the temporary folder.
    QString base = AppPaths::appSupport();
    if (base.isEmpty()) {
        base = QDir::tempPath() + QStringLiteral("/Tarnovelle");
    }
    return base + QStringLiteral("/Logs");
}

QString logValue(const QString& value, int maxChars)
{
    if (value.size() <= maxChars) {
        return value;
    }
    // Never between the two halves of a surrogate pair.
    qsizetype cut = maxChars;
    // Sizes count UTF-16 units. If the last kept unit is a high surrogate, cutting there would
    // split a pair, so one fewer unit is kept. For example, with maxChars 4 and a high surrogate
    // at index 3, three units are kept, then the full length follows. The cut > 0 test covers
    // maxChars 0.
    if (cut > 0 && value.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return value.left(cut) + QStringLiteral("…(%1)").arg(value.size());
}

AppLogger::AppLogger(const QString& logFolder, StdoutSink sink, Limits limits)
    : sink_(sink ? std::move(sink) : StdoutSink(writeStdoutLine))
    , limits_(limits)
{
    // Time to the second plus the process id keeps two launches within the same second apart. The
    // id also names the log file.
    sessionID_ = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral("-pid") + QString::number(::getpid());

    // The folder and the file are private: logs hold account and network details. The folder's parent is
    // left as it is: it may be any folder of the caller's (the system's temporary folder, for one).
    AppPaths::ensurePrivateDir(logFolder);

    // The file is named launch-<sessionID>.log, which is the pattern removeOldLaunchLogs matches.
    logFilePath_ = QDir(logFolder).filePath(QStringLiteral("launch-") + sessionID_ + QStringLiteral(".log"));
    // Because the open uses O_EXCL, a file already at this name is not opened. fileFd_ then stays
    // -1, and appendLogLine later opens the path by name without creating it.
    const QByteArray nativePath = QFile::encodeName(logFilePath_);
    // Held for the whole launch: a moment when the process has no descriptor to spare loses no line.
    fileFd_ = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    // Not through shared(): this may run inside shared()'s own initialisation.
    write(Info, LogCategory::Logger, QStringLiteral("日志会话已启动，日志文件：") + logFilePath_);
    // Pruning comes after the start line so that the number of removed files can itself be logged.
    if (const int removed = removeOldLaunchLogs(logFolder); removed > 0) {
        write(Info, LogCategory::Logger, QStringLiteral("已删除 %1 个较早的启动日志").arg(removed));
    }
}

int AppLogger::removeOldLaunchLogs(const QString& folder) const
{
    // Newest first; this launch's own file always stays.
    const QFileInfoList logs = QDir(folder).entryInfoList({QStringLiteral("launch-*.log")}, QDir::Files | QDir::Hidden,
                                                         QDir::Time);
    // kept starts at 1 for this launch's file. So keepLaunchLogs 30 leaves this file plus the 29
    // newest others, and a limit of 1 or less removes every other launch log.
    int kept = 1;
    int removed = 0;
    for (const QFileInfo& info : logs) {
        // The current file is skipped wherever it falls in the time order, so it is neither
        // counted twice nor removed.
        if (info.absoluteFilePath() == QFileInfo(logFilePath_).absoluteFilePath()) {
            continue;
        }
        if (kept < limits_.keepLaunchLogs) {
            ++kept;
            continue;
        }
        // A failed removal is neither counted nor retried.
        removed += QFile::remove(info.absoluteFilePath()) ? 1 : 0;
    }
    return removed;
}

AppLogger::~AppLogger()
{
    // Lines still queued are written before the descriptor is closed. Closing first would send
    // them down the fstat error path.
    queue_.drain();
    if (fileFd_ >= 0) {
        ::close(fileFd_);
    }
}

QString AppLogger::levelText(int level)
{
    switch (level) {
    case Info:
        return QStringLiteral("INFO");
    case Warn:
        return QStringLiteral("WARN");
    case Error:
        return QStringLiteral("ERROR");
    default:
        return QStringLiteral("DEBUG");
    }
}

QString AppLogger::formatTimestamp(const QDateTime& local)
{
    // offsetFromUtc is in seconds. For example, -19800 gives absMinutes 330, written as "-05:30".
    const int offset = local.offsetFromUtc();
    const int absMinutes = std::abs(offset) / 60;
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(absMinutes / 60, 2, 10, QLatin1Char('0')).arg(absMinutes % 60, 2, 10, QLatin1Char('0'));
}

QString AppLogger::formatLine(const QDateTime& local, int level, const QString& category, const QString& message)
{
    return QLatin1Char('[') + formatTimestamp(local) + QStringLiteral("] [") + levelText(level)
        + QStringLiteral("] [") + escapeLineBreaks(category) + QStringLiteral("] ") + escapeLineBreaks(message);
}

void AppLogger::write(int level, const QString& category, const QString& rawMessage)
{
    // The cut happens before listeners see the message, so listeners, stdout and the file all get
    // the same shortened text.
    const QString message = rawMessage.size() > limits_.maxMessageChars
                                ? logValue(rawMessage, limits_.maxMessageChars)
                                : rawMessage;
    // Listeners are copied under the lock and called outside it, so a listener may add or remove
    // listeners, or log, without deadlocking on listenersMutex_.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        for (const auto& entry : listeners_) {
            listeners.push_back(entry.second);
        }
    }
    for (const auto& listener : listeners) {
        listener(level, category, message);
    }
    // The timestamp is taken here on the caller's thread, so a line carries the time it was
    // logged, not the time the queue writes it.
    const QString line = formatLine(QDateTime::currentDateTime(), level, category, message);
    // What waits for the writer is bounded: a flood of lines is dropped, then counted in one line.
    const qint64 size = line.size() * qint64(sizeof(QChar));
    // fetch_add reserves the bytes first, so concurrent writers cannot both slip under the limit.
    // A line that would pass maxQueuedBytes hands its reservation back and is only counted as
    // dropped.
    if (queuedBytes_.fetch_add(size) + size > limits_.maxQueuedBytes) {
        queuedBytes_.fetch_sub(size);
        droppedLines_.fetch_add(1);
        return;
    }
    // The reservation is released when the line is written. Lines dropped in the meantime are
    // reported just before it, as one warning line.
    const std::function<void()> append = [this, line, size] {
        queuedBytes_.fetch_sub(size);
        if (const qint64 dropped = droppedLines_.exchange(0); dropped > 0) {
            appendLogLine(formatLine(QDateTime::currentDateTime(), Warn, LogCategory::Logger,
                                     QStringLiteral("日志写入跟不上，已丢弃 %1 行").arg(dropped)));
        }
        appendLogLine(line);
    };
    // When the queue refuses the task, finish first lets the earlier queued lines be written, then
    // this line is appended on the caller's thread.
    if (!queue_.async(append)) {
        // The logger has stopped: once the lines queued before are written, this one is written here.
        queue_.finish();
        append();
    }
}

bool AppLogger::admitStdout(qint64 bytes)
{
    std::lock_guard lock(stdoutMutex_);
    // Once the limit is hit, stdout stays closed for the rest of the launch, even for lines that
    // would still fit.
    if (stdoutFull_) {
        return false;
    }
    if (stdoutBytes_ + bytes <= limits_.maxStdoutBytes) {
        stdoutBytes_ += bytes;
        return true;
    }
    // The warning goes to the sink directly, outside the byte count, so it is printed exactly
    // once.
    stdoutFull_ = true;
    sink_(formatLine(QDateTime::currentDateTime(), Warn, LogCategory::Logger,
                     QStringLiteral("标准输出的日志已达到上限（%1），本次启动不再输出").arg(sizeText(limits_.maxStdoutBytes)))
              .toUtf8());
    return false;
}

void AppLogger::printToStdout(const QByteArray& text)
{
    // One trailing newline is stripped because the sink adds its own. The admitted byte count
    // includes that newline again.
    const QByteArray line = text.endsWith('\n') ? text.left(text.size() - 1) : text;
    if (admitStdout(line.size() + 1)) {
        sink_(line);
    }
}

void AppLogger::appendLogLine(const QString& line)
{
    // Serialises appends between the queue and callers writing after stop, and guards fileBytes_
    // and fileFull_.
    std::lock_guard lock(appendMutex_);
    const QByteArray bytes = line.toUtf8();
    // Stdout and the file have separate bounds, so a line may reach one after the other is full.
    if (admitStdout(bytes.size() + 1)) {
        sink_(bytes);
    }
    if (fileFull_) {
        return;
    }
    QByteArray withNewline = bytes;
    withNewline.append('\n');
    // The line that would pass maxFileBytes is replaced by the final warning, which is written
    // even if it goes a little past the limit. fileFull_ then drops every later line.
    if (fileBytes_ + withNewline.size() > limits_.maxFileBytes) {
        // One last line says why the file ends here.
        fileFull_ = true;
        withNewline = (formatLine(QDateTime::currentDateTime(), Warn, LogCategory::Logger,
                                  QStringLiteral("本次启动的日志文件已达到上限（%1），之后的日志不再写入文件")
                                      .arg(sizeText(limits_.maxFileBytes)))
                       + QLatin1Char('\n'))
                          .toUtf8();
    }
    // Counted before the write, so a failed write still uses up its share of the limit.
    fileBytes_ += withNewline.size();

    // A log file removed while running stays removed.
    int fd = fileFd_;
    int error = 0;
    if (fd >= 0) {
        struct stat st {};
        // An st_nlink of 0 means the file was unlinked. Writing to the still-open descriptor would
        // grow a file no one can see, so the line is reported as ENOENT instead.
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            fd = -1;
            error = ENOENT;
        }
    } else {
        // The file could not be made at the start: appended to by name, without O_CREAT, should it be there.
        fd = ::open(QFile::encodeName(logFilePath_).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // While fileFd_ is -1, every line opens the path by name, and that descriptor is closed
        // again after the write.
        error = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        const char* data = withNewline.constData();
        qsizetype left = withNewline.size();
        // write may take fewer bytes than asked. The loop carries on from where it stopped and
        // retries after EINTR.
        while (left > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                break;
            }
            data += n;
            left -= n;
        }
        // Only a descriptor opened for this line is closed. fileFd_ stays open until the
        // destructor.
        if (fd != fileFd_) {
            ::close(fd);
        }
    }
    // The failure is reported only on stdout, through printToStdout's bound, not to the file that
    // just failed.
    if (error != 0) {
        printToStdout(QStringLiteral("[日志] [ERROR] 写入日志失败：%1").arg(QString::fromLocal8Bit(std::strerror(error))).toUtf8());
    }
}

QString AppLogger::maskedTokenLine(const QString& token)
{
    QString line = QStringLiteral("[TOKEN] ");
    if (token.isEmpty()) {
        return line;
    }
    // Short tokens show no characters at all.
    if (token.size() > 8) {
        // A token of more than 8 characters shows its first 4. A 20-character token gives "[TOKEN]
        // ", four characters, "…" and "20", while an 8-character token gives only "[TOKEN] …8".
        line += token.left(4);
    }
    return line + QStringLiteral("…") + QString::number(token.size());
}

Result<void> AppLogger::exportLog(const QString& destination)
{
    // Lines logged before the call are on disk before the file is read.
    queue_.drain();

    // A missing token reads as empty, which gives the bare "[TOKEN] " line.
    const QString token = SecretStore::shared().read(Settings::AccessToken.key()).value_or(QString());

    // QSaveFile writes to a temporary file and renames it on commit, so destination is replaced
    // only on success.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        return AppError::make(QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(out.error()), out.errorString());
    }
    out.write((maskedTokenLine(token) + QLatin1Char('\n')).toUtf8());

    // Copied in chunks: a long-running process has a long log.
    QFile in(logFilePath_);
    // A log file that cannot be opened does not fail the export; the export then holds the token
    // line alone.
    if (in.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        // Reading 64 KiB at a time keeps memory flat however large the log is. An empty read ends
        // the loop at end of file or on a read error.
        while (!(chunk = in.read(1 << 16)).isEmpty()) {
            out.write(chunk);
        }
    }
    // Write errors on out are reported here, by commit.
    if (!out.commit()) {
        return AppError::make(QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(out.error()), out.errorString());
    }
    return Result<void>::success();
}

int AppLogger::addListener(Listener listener)
{
    std::lock_guard lock(listenersMutex_);
    // Ids rise from 0 and are not reused, so removing one listener cannot remove a listener added
    // later.
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void AppLogger::removeListener(int id)
{
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
}

} // namespace tn
