/*
 * Starts the configured installer program on a package and reports one InstallerRun through done
 * when it ends or fails to start. The run is shared among the signal handlers, which append each
 * stream as it arrives and keep only the last maxKeptBytes. The process schedules its own deletion
 * before reporting.
 */
#include "platform/linux/process_installer.h"

#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace tn {

namespace {

// Keeps only the last limit bytes: kept "ab", more "cdef" and limit 4 give "abcdef", then "cdef".
void appendTail(QByteArray& kept, const QByteArray& more, qsizetype limit)
{
    kept += more;
    if (kept.size() > limit) {
        kept.remove(0, kept.size() - limit);
    }
}

} // namespace

ProcessInstaller::ProcessInstaller(ProcessInstallerConfig config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
{
}

QString ProcessInstaller::programName() const
{
    return QFileInfo(config_.program).fileName();
}

void ProcessInstaller::install(const QString& packagePath, std::function<void(InstallerRun)> done)
{
    auto* process = new QProcess(this);
    auto run = std::make_shared<InstallerRun>();
    run->program = programName();
    const qsizetype limit = config_.maxKeptBytes;
    connect(process, &QProcess::readyReadStandardError, process,
            [process, run, limit] { appendTail(run->standardError, process->readAllStandardError(), limit); });
    connect(process, &QProcess::readyReadStandardOutput, process,
            [process, run, limit] { appendTail(run->standardOutput, process->readAllStandardOutput(), limit); });
    connect(process, &QProcess::finished, process, [process, run, limit, done](int exitCode, QProcess::ExitStatus status) {
        // Output still buffered when the process ends is read here, so the kept tail includes it.
        appendTail(run->standardError, process->readAllStandardError(), limit);
        appendTail(run->standardOutput, process->readAllStandardOutput(), limit);
        run->exitStatus = exitCode;
        run->normalExit = status == QProcess::NormalExit;
        process->deleteLater();
        done(*run);
    });
    connect(process, &QProcess::errorOccurred, process, [process, run, done](QProcess::ProcessError error) {
        // Failing to start emits no finished(), so this is where done is called for that case.
        if (error != QProcess::FailedToStart) {
            return; // a crash still ends in finished()
        }
        run->launched = false;
        run->launchError = process->errorString();
        process->deleteLater();
        done(*run);
    });
    // The package path is appended as a single list element after the configured arguments.
    process->start(config_.program, config_.argumentsBeforePath + QStringList{packagePath});
}

} // namespace tn
