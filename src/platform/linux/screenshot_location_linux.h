#pragma once

#include "platform/screenshot_location_provider.h"

#include <QString>

#include <functional>
#include <optional>

namespace tn {

// Where the desktop's own tools save screenshots, first match wins:
//   1. the folder the user set for us ("Tarnovelle.screenshotLocation"; a leading "~" is the home folder);
//   2. <Pictures>/Screenshots, where GNOME Shell saves them, when it exists;
//   3. gnome-screenshot's auto-save-directory, when set and present;
//   4. the Pictures folder (from user-dirs.dirs as Qt reads it), when present;
//   5. the Desktop folder, when present;
//   6. the home folder: never the temporary folder, which every account on the machine can write to.
// The desktop's own answers (2 to 5) are looked up again once a minute, whatever is asked in between;
// the user's setting and the folders' existence at every call. Every source is a function so tests can give
// their own. Main thread.
class ScreenshotLocationLinux final : public ScreenshotLocationProvider {
public:
    struct Sources {
        std::function<std::optional<QString>()> configuredFolder;
        std::function<QString()> picturesFolder;
        std::function<std::optional<QString>()> gnomeScreenshotFolder;
        std::function<QString()> desktopFolder;
        std::function<QString()> homeFolder;
    };

    // The real sources: the settings store, QStandardPaths and gsettings.
    ScreenshotLocationLinux();
    explicit ScreenshotLocationLinux(Sources sources);

    QString screenshotDirectory() override;

    // "~" and "~/…" become the home folder; anything else is returned as it is.
    static QString expandTilde(const QString& path);
    // The folder in an answer of `gsettings get` for a string key ("'file:///…'", "'~/x'", "''"); none when empty.
    static std::optional<QString> folderFromGsettingsAnswer(const QString& answer);

private:
    Sources sources_;
};

} // namespace tn
