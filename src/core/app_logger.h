#pragma once

#include "core/app_error.h"
#include "core/serial_queue.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace tn {

// How much the log may take. A peer or a service that makes the application log as fast as it can
// must not fill the disk, the terminal or the memory.
struct AppLoggerLimits {
    // This launch's file stops growing here, after one line saying so; standard output likewise.
    qint64 maxFileBytes = 64LL * 1024 * 1024;
    qint64 maxStdoutBytes = 64LL * 1024 * 1024;
    // Lines waiting for the writer: beyond this, lines are dropped and a line says how many.
    qint64 maxQueuedBytes = 16LL * 1024 * 1024;
    // Launch logs kept in the folder; older ones are removed when a logger starts.
    int keepLaunchLogs = 30;
    // A longer message is cut, with its length.
    int maxMessageChars = 8192;
};

// The application log: every line goes to standard output and to this launch's file under
// Application Support/Tarnovelle/Logs. Callers never wait for the disk: lines are written on the
// serial queue "tarnovelle.logger", in the order they were logged. Bounded by AppLoggerLimits.
class AppLogger {
public:
    enum Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };
    using StdoutSink = std::function<void(const QByteArray& line)>;
    using Listener = std::function<void(int level, const QString& category, const QString& message)>;
    using Limits = AppLoggerLimits;

    static AppLogger& shared();
    static void log(int level, const QString& category, const QString& message)
    {
        shared().write(level, category, message);
    }

    // A logger writing into logFolder (created when missing), which keeps the newest launch logs only.
    // Tests give their own folder and sink; the default sink prints to standard output.
    explicit AppLogger(const QString& logFolder, StdoutSink sink = {}, Limits limits = {});
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void write(int level, const QString& category, const QString& message);
    // Prints text that is not a log line (the request logger's blocks) to standard output, within the
    // same bound as the lines. Any thread.
    void printToStdout(const QByteArray& text);

    QString sessionID() const { return sessionID_; }
    QString logFilePath() const { return logFilePath_; }

    // Waits until every line logged before the call has been written.
    void drain() { queue_.drain(); }
    // The end of the quit path: writes every line queued, then ends the logger's thread. A line logged
    // later is written on the caller's thread, so that none is lost.
    void stop() { queue_.finish(); }

    // Copies this launch's log to destination, after a first line "[TOKEN] " + the masked access token.
    // The destination is replaced atomically: a failed export leaves an earlier file intact.
    Result<void> exportLog(const QString& destination);

    // Listeners see every line on the logging thread, before it is queued (tests capture lines this way).
    int addListener(Listener listener);
    void removeListener(int id);

    // "<Application Support or temp>/Tarnovelle/Logs".
    static QString defaultLogFolder();
    static QString levelText(int level);
    // Local ISO-8601 with milliseconds and the UTC offset with a colon ("+00:00" for UTC).
    static QString formatTimestamp(const QDateTime& local);
    // "[ts] [LEVEL] [category] message", with CR and LF in category and message escaped.
    static QString formatLine(const QDateTime& local, int level, const QString& category, const QString& message);
    // "[TOKEN] " + first four characters + "…" + length; "[TOKEN] " alone without a token.
    static QString maskedTokenLine(const QString& token);

private:
    void appendLogLine(const QString& line);
    bool admitStdout(qint64 bytes);
    int removeOldLaunchLogs(const QString& folder) const;

    QString sessionID_;
    QString logFilePath_;
    int fileFd_ = -1; // this launch's file, open from the start
    StdoutSink sink_;
    const Limits limits_;
    // Held while a line is appended: on the logger's queue, or on the caller's thread once it has stopped.
    std::mutex appendMutex_;
    qint64 fileBytes_ = 0;
    bool fileFull_ = false;
    std::mutex stdoutMutex_;
    qint64 stdoutBytes_ = 0;
    bool stdoutFull_ = false;
    std::atomic<qint64> queuedBytes_{0};
    std::atomic<qint64> droppedLines_{0};
    std::mutex listenersMutex_;
    std::map<int, Listener> listeners_;
    int nextListenerId_ = 0;
    SerialQueue queue_{"tarnovelle.logger"};
};

// Shorthand used across the code base.
inline void logInfo(const QString& category, const QString& message) { AppLogger::log(AppLogger::Info, category, message); }
inline void logWarn(const QString& category, const QString& message) { AppLogger::log(AppLogger::Warn, category, message); }
inline void logError(const QString& category, const QString& message) { AppLogger::log(AppLogger::Error, category, message); }
inline void logDebug(const QString& category, const QString& message) { AppLogger::log(AppLogger::Debug, category, message); }

// An outside value (an id, a name, a peer's text) as a log line shows it: at most maxChars characters;
// a longer one is cut and followed by "…(" + its length + ")", so the line stays the same line.
QString logValue(const QString& value, int maxChars = 64);

// "true" or "false", as log lines write a flag.
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace tn
