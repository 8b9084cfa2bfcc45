#pragma once

#include "platform/accessibility_trust.h"
#include "platform/permission_port.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tn {

// X11 has no privacy permissions: any client of an X11 display may read other applications' text and
// grab the screen, so both permissions are granted exactly when the accessibility trust says this
// process runs as such a client, and nothing prompts. The settings opener starts the desktop's control
// center on the matching page when one is installed, and skips otherwise.
class PermissionPortLinux final : public PermissionPort {
public:
    // Starts a program with its arguments, detached; false when it could not be started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // The X11 session's trust; programs looked up on PATH and started with QProcess::startDetached.
    PermissionPortLinux();
    // Programs looked up in searchPaths (PATH when empty) and started with launch.
    PermissionPortLinux(std::shared_ptr<AccessibilityTrust> trust, QStringList searchPaths, Launcher launch);

    bool isGranted(Kind kind) const override;
    bool request(Kind kind) override;
    bool openSettings(Kind kind) override;

private:
    std::shared_ptr<AccessibilityTrust> trust_;
    QStringList searchPaths_;
    Launcher launch_;
};

} // namespace tn
