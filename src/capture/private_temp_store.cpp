/*
 * Holds one private folder for temporary files. The folder is found or made on the first root()
 * call under a mutex; writeFile, owns, release and sweep all go through root(). Writes open new
 * owner-only files exclusively, try at most 16 names, and delete a partial file on error. owns
 * accepts only regular, non-link files whose parent folder's canonical path is the store's
 * canonical root.
 */
#include "capture/private_temp_store.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tn {

namespace {

// Read and write for the owner only, that is mode 0600.
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

AppError storeError(int code, const QString& description)
{
    return AppError::make(QStringLiteral("PrivateTempStore"), code, description);
}

} // namespace

PrivateTempStore& PrivateTempStore::shared()
{
    // A function-local static, so the shared store is made on first use.
    static PrivateTempStore store;
    return store;
}

QString PrivateTempStore::preferredRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when the variable is set and names an existing directory.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir(runtime).filePath(QStringLiteral("tarnovelle"));
    }
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tarnovelle-%1").arg(::geteuid()));
}

PrivateTempStore::PrivateTempStore(QString rootPath) : requestedRoot_(std::move(rootPath)) {}

QString PrivateTempStore::root()
{
    std::lock_guard lock(mutex_);
    return prepareLocked();
}

QString PrivateTempStore::prepareLocked()
{
    // The prepared path is reused while it is still a directory; if it was removed, preparation
    // runs again.
    if (prepared_ && QFileInfo(root_).isDir()) {
        return root_;
    }
    prepared_ = true;
    // The parent is created first, because the private folder can only be claimed inside an
    // existing directory.
    QDir().mkpath(QFileInfo(requestedRoot_).absolutePath());
    if (AppPaths::claimPrivateFolder(requestedRoot_)) {
        // The canonical path is stored because owns compares canonical paths against it.
        root_ = QFileInfo(requestedRoot_).canonicalFilePath();
        return root_;
    }
    // Someone else's folder, a symbolic link or a file under that name: use a fresh one of our own.
    root_ = AppPaths::makeFreshPrivateFolder(QStringLiteral("tarnovelle-"));
    // An empty root makes every write fail with code -1. Because an empty path is never a
    // directory, the next call tries preparation again.
    if (root_.isEmpty()) {
        logError(LogCategory::TemporaryFiles, QStringLiteral("无法创建私有临时目录：") + requestedRoot_);
    } else {
        logWarn(LogCategory::TemporaryFiles, QStringLiteral("临时目录不可用（%1），改用 %2").arg(requestedRoot_, root_));
        root_ = QFileInfo(root_).canonicalFilePath();
    }
    return root_;
}

Result<QString> PrivateTempStore::writeFile(const std::function<QString()>& makeName, const QByteArray& bytes)
{
    const QString folder = root();
    if (folder.isEmpty()) {
        return storeError(-1, QStringLiteral("无法创建私有临时目录"));
    }
    // Each attempt asks makeName for a new name, so a name source that always returns the same
    // name gives up after 16 tries.
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        const QString name = makeName();
        const QString path = AppPaths::joinChecked(folder, name);
        if (path.isEmpty()) {
            return storeError(-2, QStringLiteral("无效的文件名：") + name);
        }
        QFile file(path);
        // NewOnly makes the open fail on an existing name instead of truncating it, and the
        // owner-only mode applies to the file being created.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) {
            // A name that exists, or a dangling link, counts as taken; any other open failure ends
            // the write with code -3.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                continue; // taken: never replace it, take the next name
            }
            return storeError(-3, file.errorString());
        }
        // A short write or a failed flush removes the partial file, so a truncated copy is never
        // left for a send to read.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString why = file.errorString();
            file.close();
            QFile::remove(path);
            return storeError(-4, why);
        }
        file.close();
        return path;
    }
    // All 16 names were taken.
    return storeError(-5, QStringLiteral("无法生成不重复的文件名"));
}

Result<QString> PrivateTempStore::writeCaptureFile(const QString& extension, const QByteArray& bytes,
                                                   const CaptureNameSource& names)
{
    return writeFile([&] { return makeCaptureFileName(extension, names); }, bytes);
}

bool PrivateTempStore::owns(const QString& path)
{
    const QString folder = root();
    if (folder.isEmpty() || path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // Links and non-files are rejected before the folder test, so a link placed in the store never
    // leads release to delete its target.
    if (info.isSymLink() || !info.isFile()) {
        return false;
    }
    // Comparing the parent folder gives only direct children; a file in a subfolder has another
    // parent and is not owned.
    return QFileInfo(info.absolutePath()).canonicalFilePath() == folder;
}

void PrivateTempStore::release(const QString& path)
{
    if (owns(path)) {
        QFile::remove(path);
    }
}

int PrivateTempStore::sweep()
{
    const QString folder = root();
    if (folder.isEmpty()) {
        return 0;
    }
    int removed = 0;
    const QDir dir(folder);
    // Hidden and system entries are listed too, directories are not, and only successful removals
    // are counted.
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        removed += QFile::remove(dir.filePath(name)) ? 1 : 0;
    }
    return removed;
}

} // namespace tn
