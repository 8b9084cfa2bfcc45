#pragma once

#include "platform/permission_port.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tn {

// X11 has no privacy permissions: an X11 client may read the PRIMARY selection and grab the screen, so
// both permissions count as granted and nothing prompts. The settings opener starts the desktop's
// control center on the matching page when one is installed, and skips otherwise.
class PermissionPortLinux final : public PermissionPort {
public:
    // Starts a program with its arguments, detached; false when it could not be started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // Looks programs up on PATH and starts them with QProcess::startDetached.
    PermissionPortLinux();
    // Looks programs up in searchPaths (PATH when empty) and starts them with launch.
    PermissionPortLinux(QStringList searchPaths, Launcher launch);

    bool isGranted(Kind kind) const override;
    bool request(Kind kind) override;
    bool openSettings(Kind kind) override;

private:
    QStringList searchPaths_;
    Launcher launch_;
};

} // namespace tn
