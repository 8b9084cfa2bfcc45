/*
 * Answers permission questions from the X11 accessibility trust and opens the desktop's settings
 * for a permission. Both kinds share one answer, and request prompts nothing and returns that same
 * answer. openSettings walks the known control centers and launches the first one found with the
 * page for the kind. The default constructor wires the X11 trust and a detached QProcess launcher;
 * the other constructor takes all three parts.
 */
#include "platform/linux/permission_port_linux.h"

#include "core/app_logger.h"
#include "platform/linux/x11_accessibility_trust.h"

#include <QProcess>
#include <QStandardPaths>

namespace tn {

namespace {

const QString kCategory = QStringLiteral("权限");

// The settings programs tried in order, each with the page of the permission.
struct SettingsProgram {
    const char* program;
    const char* accessibilityPage;
    const char* screenCapturePage;
};
constexpr SettingsProgram kSettingsPrograms[] = {
    {"gnome-control-center", "universal-access", "privacy"},
};

} // namespace

std::shared_ptr<PermissionPort> PermissionPort::createDefault()
{
    return std::make_shared<PermissionPortLinux>();
}

PermissionPortLinux::PermissionPortLinux()
    : PermissionPortLinux(std::make_shared<X11AccessibilityTrust>(), {},
                          [](const QString& program, const QStringList& arguments) {
                              return QProcess::startDetached(program, arguments);
                          })
{
}

PermissionPortLinux::PermissionPortLinux(std::shared_ptr<AccessibilityTrust> trust, QStringList searchPaths, Launcher launch)
    : trust_(std::move(trust))
    , searchPaths_(std::move(searchPaths))
    , launch_(std::move(launch))
{
}

// A null trust counts as not granted.
bool PermissionPortLinux::isGranted(Kind) const
{
    // Reading other applications and grabbing the screen are the same X11 client ability.
    return trust_ && trust_->isTrusted();
}

bool PermissionPortLinux::request(Kind kind)
{
    return isGranted(kind);
}

bool PermissionPortLinux::openSettings(Kind kind)
{
    // A program that is not found is skipped quietly; one that fails to start is logged, and the
    // next is tried. The result is false when none was found, when every launch failed, or when
    // launch_ is empty.
    for (const SettingsProgram& candidate : kSettingsPrograms) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program), searchPaths_);
        if (program.isEmpty()) {
            continue;
        }
        const QString page = QString::fromLatin1(kind == Kind::Accessibility ? candidate.accessibilityPage
                                                                             : candidate.screenCapturePage);
        if (launch_ && launch_(program, {page})) {
            return true;
        }
        logWarn(kCategory, QStringLiteral("无法启动系统设置：") + program);
    }
    return false;
}

} // namespace tn
