/*
 * Reveals a file by sending an asynchronous ShowItems call with the file's URL over the given
 * D-Bus connection. When there is no connection, or the reply is an error, it logs why and hands
 * the file's folder to the injected opener instead. The method returns at once, and the reply is
 * handled later on the event loop.
 */
#include "platform/linux/file_revealer_linux.h"

#include "core/app_logger.h"
#include "platform/linux/log_categories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace tn {

std::shared_ptr<FileRevealer> FileRevealer::createDefault()
{
    return std::make_shared<FileRevealerLinux>();
}

FileRevealerLinux::FileRevealerLinux()
    : FileRevealerLinux(QDBusConnection::sessionBus(), [](const QUrl& folder) { return QDesktopServices::openUrl(folder); })
{
}

FileRevealerLinux::FileRevealerLinux(QDBusConnection bus, FolderOpener openFolder, int callTimeoutMs)
    : bus_(std::move(bus))
    , openFolder_(std::move(openFolder))
    , callTimeoutMs_(callTimeoutMs)
{
}

void FileRevealerLinux::reveal(const QString& localPath)
{
    const QFileInfo info(localPath);
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    // Copied into the fallback so that the reply handler, which may run later, never reaches back
    // into this object.
    FolderOpener openFolder = openFolder_;
    const auto fallback = [openFolder, folder](const QString& why) {
        logInfo(LogCategory::FileManager, QStringLiteral("文件管理器接口不可用（%1），改为打开所在文件夹").arg(why));
        if (openFolder && !openFolder(folder)) {
            logWarn(LogCategory::FileManager, QStringLiteral("无法打开文件夹：") + folder.toLocalFile());
        }
    };
    if (!bus_.isConnected()) {
        fallback(QStringLiteral("没有会话总线"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs_));
    // The watcher is its own context object, so deleting it also drops this connection; it deletes
    // itself once finished, whether or not the call failed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallback](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            fallback(w->error().name());
        }
        w->deleteLater();
    });
}

} // namespace tn
