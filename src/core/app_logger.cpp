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
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tn {

namespace {

QString escapeLineBreaks(QString text)
{
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    return text;
}

void printToStdout(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

AppLogger& AppLogger::shared()
{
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
    QString base = AppPaths::appSupport();
    if (base.isEmpty()) {
        base = QDir::tempPath() + QStringLiteral("/Tarnovelle");
    }
    return base + QStringLiteral("/Logs");
}

AppLogger::AppLogger(const QString& logFolder, StdoutSink sink)
    : sink_(sink ? std::move(sink) : StdoutSink(printToStdout))
{
    sessionID_ = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral("-pid") + QString::number(::getpid());

    // The folder and the file are private: logs hold account and network details. The folder's parent is
    // left as it is: it may be any folder of the caller's (the system's temporary folder, for one).
    AppPaths::ensurePrivateDir(logFolder);

    logFilePath_ = QDir(logFolder).filePath(QStringLiteral("launch-") + sessionID_ + QStringLiteral(".log"));
    const QByteArray nativePath = QFile::encodeName(logFilePath_);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }

    // Not through shared(): this may run inside shared()'s own initialisation.
    write(Info, LogCategory::Logger, QStringLiteral("日志会话已启动，日志文件：") + logFilePath_);
}

AppLogger::~AppLogger()
{
    queue_.drain();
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

void AppLogger::write(int level, const QString& category, const QString& message)
{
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
    const QString line = formatLine(QDateTime::currentDateTime(), level, category, message);
    queue_.async([this, line] { appendLogLine(line); });
}

void AppLogger::appendLogLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    sink_(bytes);

    // Append without O_CREAT: a log file removed while running stays removed.
    const QByteArray nativePath = QFile::encodeName(logFilePath_);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        QByteArray withNewline = bytes;
        withNewline.append('\n');
        const char* data = withNewline.constData();
        qsizetype left = withNewline.size();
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
        ::close(fd);
    }
    if (error != 0) {
        sink_(QStringLiteral("[日志] [ERROR] 写入日志失败：%1").arg(QString::fromLocal8Bit(std::strerror(error))).toUtf8());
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
        line += token.left(4);
    }
    return line + QStringLiteral("…") + QString::number(token.size());
}

Result<void> AppLogger::exportLog(const QString& destination)
{
    queue_.drain();

    const QString token = SecretStore::shared().read(Settings::AccessToken.key()).value_or(QString());

    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        return AppError::make(QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(out.error()), out.errorString());
    }
    out.write((maskedTokenLine(token) + QLatin1Char('\n')).toUtf8());

    // Copied in chunks: a long-running process has a long log.
    QFile in(logFilePath_);
    if (in.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        while (!(chunk = in.read(1 << 16)).isEmpty()) {
            out.write(chunk);
        }
    }
    if (!out.commit()) {
        return AppError::make(QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(out.error()), out.errorString());
    }
    return Result<void>::success();
}

int AppLogger::addListener(Listener listener)
{
    std::lock_guard lock(listenersMutex_);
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
