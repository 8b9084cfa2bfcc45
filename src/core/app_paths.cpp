/*
 * Resolves the application's data, config and temporary folders, and makes folders and files
 * owner-only. ensurePrivateDir serves folders the application owns, while claimPrivateFolder and
 * makeFreshPrivateFolder serve the shared temporary folder. isPlainName and joinChecked screen
 * single names that come from outside before they become paths.
 */
#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tn {

QString AppPaths::appSupport()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        return {};
    }
    return base + QStringLiteral("/Tarnovelle");
}

QString AppPaths::configDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Tarnovelle");
}

QString AppPaths::tempDir()
{
    return QDir::tempPath();
}

bool AppPaths::ensurePrivateDir(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    if (!QDir().mkpath(path)) {
        return false;
    }
    // Only the last folder gets 0700; parents made by mkpath keep their default mode.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool AppPaths::claimPrivateFolder(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is accepted so that a folder already there can be claimed; what exists is checked
    // next.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails S_ISDIR. The owner must be the
    // effective user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    // chmod runs only when the mode differs, e.g. 0755 becomes 0700. The 07777 mask also catches
    // the set-id and sticky bits.
    return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QString AppPaths::makeFreshPrivateFolder(const QString& prefix)
{
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp replaces the six X characters of pattern in place and creates the folder with mode
    // 0700.
    if (!::mkdtemp(pattern.data())) {
        return {};
    }
    return QFile::decodeName(pattern);
}

bool AppPaths::makePrivateFile(const QString& path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool AppPaths::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString AppPaths::joinChecked(const QString& folder, const QString& name)
{
    if (!isPlainName(name)) {
        return {};
    }
    const QString joined = QDir(folder).filePath(name);
    // isSymLink is also true for a link that points nowhere. A name that does not exist yet
    // passes.
    if (QFileInfo(joined).isSymLink()) {
        return {};
    }
    return joined;
}

} // namespace tn
