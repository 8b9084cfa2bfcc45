#pragma once

#include "platform/file_revealer.h"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace tn {

// Reveal through the freedesktop file-manager interface (org.freedesktop.FileManager1.ShowItems on the
// session bus). When no file manager answers there, the file's folder is opened instead.
class FileRevealerLinux final : public FileRevealer {
public:
    using FolderOpener = std::function<bool(const QUrl& folder)>;
    static constexpr int CallTimeoutMs = 5000;

    // The session bus and QDesktopServices::openUrl.
    FileRevealerLinux();
    FileRevealerLinux(QDBusConnection bus, FolderOpener openFolder, int callTimeoutMs = CallTimeoutMs);

    void reveal(const QString& localPath) override;

private:
    QDBusConnection bus_;
    FolderOpener openFolder_;
    int callTimeoutMs_;
};

} // namespace tn
