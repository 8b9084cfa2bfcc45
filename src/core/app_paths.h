#pragma once

#include <QString>

namespace tn {

// Where the application keeps its files. Honours XDG_DATA_HOME and XDG_CONFIG_HOME.
class AppPaths {
public:
    // "Application Support": $XDG_DATA_HOME/Tarnovelle (default ~/.local/share/Tarnovelle).
    // Empty when the platform gives no data location.
    static QString appSupport();
    // $XDG_CONFIG_HOME/Tarnovelle (default ~/.config/Tarnovelle).
    static QString configDir();
    static QString tempDir();

    // Creates the folder (and its parents) and makes the folder itself owner-only (0700).
    static bool ensurePrivateDir(const QString& path);
    // Makes an existing file owner-only (0600).
    static bool makePrivateFile(const QString& path);

    // True when name is one plain path segment: not empty, not "." or "..", and free of separators,
    // backslashes and NUL.
    static bool isPlainName(const QString& name);

    // Joins one untrusted name under a folder. Refuses empty names, ".", "..", separators, backslashes
    // and NUL, and refuses a name that is already a symbolic link there. Returns empty when refused.
    static QString joinChecked(const QString& folder, const QString& name);
};

} // namespace tn
