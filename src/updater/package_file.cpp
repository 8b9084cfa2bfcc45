/*
 * Supplies the updater's file helpers: a checked storage name for a downloaded package, a streamed
 * MD5 with a cooperative stop, a case-insensitive checksum comparison, and the one serial queue
 * for package file work. removeFilesLater puts deletions on that queue, so they run in order with
 * the other work queued there, and reports back through the main thread.
 */
#include "updater/package_file.h"

#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "core/shutdown_list.h"

#include <QCryptographicHash>
#include <QFile>

namespace tn {

namespace {

// Only ASCII ranges are accepted, so non-ASCII letters, spaces and path separators all send the
// name to the fallback.
bool isSafeNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
        || c == QLatin1Char('-');
}

// Long enough for any real package name, short enough for every file system.
constexpr qsizetype kMaxNameLength = 200;

} // namespace

QString packageFileName(const QUrl& url)
{
    const QString fallback = QString::fromLatin1(UpdaterConstants::FallbackPackageName);
    // The last segment as sent, decoded once: an encoded "/" stays inside the segment and is refused.
    const QString name = QUrl::fromPercentEncoding(url.fileName(QUrl::FullyEncoded).toUtf8());
    const QString extension = QString::fromLatin1(UpdaterConstants::PackageExtension);
    // Worked examples: "a.deb" passes (5 characters against 4); ".deb" alone fails the length
    // test; ".x.deb" and "-x.deb" fail the leading-character test; "x.DEB" fails because endsWith
    // here is case-sensitive.
    if (name.size() <= extension.size() || name.size() > kMaxNameLength || !name.endsWith(extension)
        || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-'))) {
        return fallback;
    }
    for (const QChar c : name) {
        if (!isSafeNameCharacter(c)) {
            return fallback;
        }
    }
    return name;
}

Result<QString> fileMD5Hex(const QString& path, const std::stop_token& stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return AppError::make(QStringLiteral("UpdateDownloadCenter"), static_cast<int>(file.error()),
                              QStringLiteral("无法打开文件：%1（%2）").arg(path, file.errorString()));
    }
    constexpr qint64 kChunk = 1024 * 1024;
    QCryptographicHash hash(QCryptographicHash::Md5);
    // One buffer is reused for every piece; it is left uninitialized because read fills it, and
    // only the first n bytes are hashed.
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested()) {
            return AppError::make(QStringLiteral("UpdateDownloadCenter"), -1, QStringLiteral("校验已停止：") + path);
        }
        const qint64 n = file.read(buffer.data(), kChunk);
        if (n < 0) {
            return AppError::make(QStringLiteral("UpdateDownloadCenter"), static_cast<int>(file.error()),
                                  QStringLiteral("读取文件失败：%1（%2）").arg(path, file.errorString()));
        }
        // A read of 0 marks the end: a file of exactly 2 MiB takes three reads, the last returning
        // 0, and an empty file hashes to the MD5 of no data.
        if (n == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    // toHex yields lower-case digits, 32 of them for MD5.
    return QString::fromLatin1(hash.result().toHex());
}

bool md5Matches(const QString& expected, const QString& actual)
{
    return expected.compare(actual, Qt::CaseInsensitive) == 0;
}

SerialQueue& packageFileQueue()
{
    // A function-local static: built on the first call and shared by every later one, so all
    // package file work lands on this single worker.
    static SerialQueue queue("tarnovelle.updater.files");
    // What the quit drops (a cut-short download's removal) the next start's prune of the folder removes.
    static ShutdownList::Entry atQuit([] { queue.stop(); });
    return queue;
}

void removeFilesLater(const QStringList& paths, std::function<void()> then)
{
    // The paths and the callback are moved into the task; removals run in the order given, a
    // removal's failure is ignored, and then is posted only after all of them.
    packageFileQueue().async([paths, then = std::move(then)] {
        for (const QString& path : paths) {
            QFile::remove(path);
        }
        if (then) {
            MainThread::post(then);
        }
    });
}

} // namespace tn
