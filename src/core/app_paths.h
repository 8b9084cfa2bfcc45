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
    // Claims a folder in a place others can write to (the temporary folder): makes it owner-only unless
    // it exists, then, without following a symbolic link, checks that it is a real folder of this user
    // and makes that folder itself owner-only. False when the name is anything else (a link, a file,
    // another user's folder); nothing outside the folder is ever changed.
    static bool claimPrivateFolder(const QString& path);
    // A new owner-only folder in the temporary folder, named prefix and six random characters; empty
    // when none can be made.
    static QString makeFreshPrivateFolder(const QString& prefix);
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
