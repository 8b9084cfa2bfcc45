#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tn {

// What the desktop calls screenshots in the user's language: the folder under Pictures that its screenshot
// tool saves into, and how the file names begin.
struct DesktopScreenshotNames {
    // Folder names under Pictures, the user's language first; "Screenshots" (the untranslated name) last.
    QStringList folders;
    // Lower-cased beginnings of the file names in the user's languages ("截图", "bildschirmfoto "); the
    // English forms every desktop uses are not repeated here.
    QStringList namePrefixes;
};

// The user's languages for messages, as gettext takes them from the environment: the colon-separated
// LANGUAGE, unless the locale (LC_ALL, else LC_MESSAGES, else LANG) is C or POSIX; else that locale. Empty
// for C, POSIX or no locale at all. Entries are as given ("zh_CN.UTF-8", "de").
QStringList messageLanguages(const std::function<QString(const char*)>& environment);

// The names to look up for a language, most specific first: "zh_CN.UTF-8@x" gives "zh_CN@x", "zh_CN",
// "zh@x", "zh".
QStringList languageVariants(const QString& language);

// The names for the languages: the desktop's own translations, from the catalogs of its shell and of its
// screenshot tool ("gnome-shell" and "gnome-screenshot" under <folder>/<language>/LC_MESSAGES/) where they
// are installed, together with a table of the common languages' names for when they are not. Reads
// files: never on the main thread.
DesktopScreenshotNames desktopScreenshotNames(const QStringList& languages, const QStringList& catalogFolders);

// The folders holding the desktop's installed message catalogs.
QStringList systemCatalogFolders();

} // namespace tn
