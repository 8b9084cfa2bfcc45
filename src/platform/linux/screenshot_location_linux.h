#pragma once

#include "platform/linux/desktop_screenshot_names.h"
#include "platform/screenshot_location_provider.h"

#include <QString>

#include <functional>
#include <optional>

namespace tn {

// Where the desktop's own tools save screenshots, first match wins:
//   1. the folder the user set for us ("Tarnovelle.screenshotLocation"; a leading "~" is the home folder);
//   2. the folder under Pictures where GNOME Shell saves them, named in the user's language ("截图",
//      "Bildschirmfotos", …), else <Pictures>/Screenshots, when it exists;
//   3. gnome-screenshot's auto-save-directory, when set and present;
//   4. the Pictures folder (from user-dirs.dirs as Qt reads it), when present;
//   5. the Desktop folder, when present;
//   6. the home folder: never the temporary folder, which every account on the machine can write to.
// The desktop's own answers (2 to 5) are looked up again once a minute, whatever is asked in between;
// the user's setting and the folders' existence at every call. The names in the user's language are looked
// up once, at the first call. Every source is a function so tests can give their own.
//
// Its answers read files and run gsettings (with a deadline): it is asked on the screenshot monitor's own
// thread, one call at a time, never on the main thread.
class ScreenshotLocationLinux final : public ScreenshotLocationProvider {
public:
    struct Sources {
        std::function<std::optional<QString>()> configuredFolder;
        std::function<QString()> picturesFolder;
        std::function<std::optional<QString>()> gnomeScreenshotFolder;
        std::function<QString()> desktopFolder;
        std::function<QString()> homeFolder;
        // The desktop's names for screenshots in the user's language, as desktopScreenshotNames gives them
        // (the untranslated folder last); only the untranslated folder when unset.
        std::function<DesktopScreenshotNames()> desktopNames;
    };

    // The real sources: the settings store, QStandardPaths, gsettings, the user's languages from the
    // environment and the desktop's installed catalogs.
    ScreenshotLocationLinux();
    explicit ScreenshotLocationLinux(Sources sources);

    QString screenshotDirectory() override;
    QStringList screenshotNamePrefixes() override;

    // "~" and "~/…" become the home folder; anything else is returned as it is.
    static QString expandTilde(const QString& path);
    // The folder in an answer of `gsettings get` for a string key ("'file:///…'", "'~/x'", "''"); none when empty.
    static std::optional<QString> folderFromGsettingsAnswer(const QString& answer);

private:
    const DesktopScreenshotNames& names();

    Sources sources_;
    std::optional<DesktopScreenshotNames> names_; // looked up at the first call
};

} // namespace tn
