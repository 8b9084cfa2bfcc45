#pragma once

#include "platform/installer_backend.h"

#include <QObject>
#include <QStringList>

namespace tn {

// Which program installs a package, and with which arguments before the package's path.
struct ProcessInstallerConfig {
    // Debian packages through polkit: the desktop's authentication agent asks for the administrator's
    // password, then dpkg installs the package. "--" ends dpkg's options, so no file name reads as one.
    QString program = QStringLiteral("/usr/bin/pkexec");
    QStringList argumentsBeforePath{QStringLiteral("/usr/bin/dpkg"), QStringLiteral("-i"), QStringLiteral("--")};
    // Output kept of each stream (the end of it); the rest is read and dropped.
    qsizetype maxKeptBytes = 64 * 1024;
};

// Runs the installer as a QProcess with an argument list (the path is one argument, no shell), reading
// both streams as they come. Main thread; one installation at a time.
class ProcessInstaller final : public QObject, public InstallerBackend {
    Q_OBJECT
public:
    explicit ProcessInstaller(ProcessInstallerConfig config = {}, QObject* parent = nullptr);

    QString programName() const override;
    void install(const QString& packagePath, std::function<void(InstallerRun)> done) override;

private:
    ProcessInstallerConfig config_;
};

} // namespace tn
