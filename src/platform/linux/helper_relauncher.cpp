/*
 * Arranges a restart by starting a separate helper program detached, with the process id and the
 * program path as its arguments. It first checks that the helper is executable, the id positive
 * and the program path absolute; each failure returns an error with its own code.
 */
#include "platform/linux/helper_relauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tn {

HelperRelauncher::HelperRelauncher(QString helperPath)
    : helperPath_(std::move(helperPath))
{
}

QString HelperRelauncher::defaultHelperPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarnovelle-relaunch"));
}

Result<void> HelperRelauncher::arrange(qint64 pid, const QString& program)
{
    const QString domain = QStringLiteral("Relauncher");
    if (!QFileInfo(helperPath_).isExecutable()) {
        return AppError::make(domain, -1, QStringLiteral("找不到重启程序：") + helperPath_);
    }
    if (pid <= 0 || !QFileInfo(program).isAbsolute()) {
        return AppError::make(domain, -2, QStringLiteral("无法重启：") + program);
    }
    // This reports only whether the helper started, not whether the restart later happens.
    if (!QProcess::startDetached(helperPath_, {QString::number(pid), program})) {
        return AppError::make(domain, -3, QStringLiteral("无法启动重启程序：") + helperPath_);
    }
    return Result<void>::success();
}

} // namespace tn
