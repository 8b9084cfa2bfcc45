#pragma once

#include "platform/relauncher.h"

namespace tn {

// Starts the helper program "tarnovelle-relaunch" (installed next to the application) detached, with
// the process id and the program as its arguments; the helper waits 2 s, then until the process has
// ended, and then executes the program. No shell is involved.
class HelperRelauncher final : public Relauncher {
public:
    explicit HelperRelauncher(QString helperPath);

    Result<void> arrange(qint64 pid, const QString& program) override;

    // "<this executable's folder>/tarnovelle-relaunch".
    static QString defaultHelperPath();

private:
    QString helperPath_;
};

} // namespace tn
