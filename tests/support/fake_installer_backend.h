#pragma once

#include "platform/installer_backend.h"
#include "platform/relauncher.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

namespace tn::test {

// An installer that records the packages it is given and ends each run when the test says.
class FakeInstallerBackend final : public InstallerBackend {
public:
    QString programName() const override { return QStringLiteral("pkexec"); }
    void install(const QString& packagePath, std::function<void(InstallerRun)> done) override
    {
        packages << packagePath;
        pending_ = std::move(done);
    }

    bool isRunning() const { return static_cast<bool>(pending_); }
    // Ends the running installation with the given exit status and output.
    void finish(int exitStatus, const QByteArray& standardError = {}, const QByteArray& standardOutput = {})
    {
        InstallerRun run;
        run.program = programName();
        run.exitStatus = exitStatus;
        run.standardError = standardError;
        run.standardOutput = standardOutput;
        finishWith(run);
    }
    void finishWith(const InstallerRun& run) { std::exchange(pending_, nullptr)(run); }

    QStringList packages;

private:
    std::function<void(InstallerRun)> pending_;
};

// A relauncher that records what it was asked to arrange.
class FakeRelauncher final : public Relauncher {
public:
    Result<void> arrange(qint64 pid, const QString& program) override
    {
        arranged << qMakePair(pid, program);
        if (refuse) {
            return AppError::make(QStringLiteral("Relauncher"), -1, QStringLiteral("refused"));
        }
        return Result<void>::success();
    }

    QList<QPair<qint64, QString>> arranged;
    bool refuse = false;
};

} // namespace tn::test
