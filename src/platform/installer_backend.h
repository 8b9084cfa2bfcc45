#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tn {

// What one run of the privileged package installer gave back.
struct InstallerRun {
    QString program;        // the name the updater reports, e.g. "pkexec"
    bool launched = true;   // false: the program could not be started (launchError says why)
    QString launchError;
    int exitStatus = 0;
    bool normalExit = true; // false: the process crashed or was killed
    QByteArray standardError;
    QByteArray standardOutput;
};

// Installs a downloaded package with administrator rights, which the desktop asks the user for. The
// package path reaches the installer as one argument, never through a shell. Main thread; install
// returns at once and `done` runs on the main thread when the installer has ended. Both output streams
// are read while the installer runs, so a large output cannot stall it.
class InstallerBackend {
public:
    virtual ~InstallerBackend() = default;
    // The program's name for log lines.
    virtual QString programName() const = 0;
    virtual void install(const QString& packagePath, std::function<void(InstallerRun)> done) = 0;
};

} // namespace tn
