#pragma once

#include "core/app_error.h"
#include "core/serial_queue.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <mutex>

namespace tn {

// The application log: every line goes to standard output and to this launch's file under
// Application Support/Tarnovelle/Logs. Callers never wait for the disk: lines are written on the
// serial queue "tarnovelle.logger", in the order they were logged.
class AppLogger {
public:
    enum Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };
    using StdoutSink = std::function<void(const QByteArray& line)>;
    using Listener = std::function<void(int level, const QString& category, const QString& message)>;

    static AppLogger& shared();
    static void log(int level, const QString& category, const QString& message)
    {
        shared().write(level, category, message);
    }

    // A logger writing into logFolder (created when missing). Tests give their own folder and sink;
    // the default sink prints to standard output.
    explicit AppLogger(const QString& logFolder, StdoutSink sink = {});
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void write(int level, const QString& category, const QString& message);

    QString sessionID() const { return sessionID_; }
    QString logFilePath() const { return logFilePath_; }

    // Waits until every line logged before the call has been written.
    void drain() { queue_.drain(); }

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

    QString sessionID_;
    QString logFilePath_;
    StdoutSink sink_;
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

// "true" or "false", as log lines write a flag.
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace tn
