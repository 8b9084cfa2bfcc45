/*
 * Chooses the folder screenshots land in and the name prefixes they carry, trying the sources in a
 * fixed order and falling back to the home folder. The default constructor builds the real
 * sources: the stored setting, Qt's Pictures and Desktop locations, gnome-screenshot's setting
 * (the latter three cached for a minute) and a lookup of the translated names. Those names are
 * computed on first use and kept for the object's lifetime. folderFromGsettingsAnswer and
 * expandTilde are pure helpers, used for the gsettings answer and for the configured folder.
 */
#include "platform/linux/screenshot_location_linux.h"

#include "core/settings_keys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace tn {

namespace {

bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The answer of lookup, asked again once it is a minute old: the desktop's folders move rarely, and the
// monitor asks every second.
std::function<QString()> keptForAMinute(std::function<QString()> lookup)
{
    struct Kept {
        QElapsedTimer age;
        QString value;
    };
    // The cache lives in a shared_ptr, so every copy of the returned function shares one value and
    // one timer.
    auto kept = std::make_shared<Kept>();
    return [kept, lookup = std::move(lookup)] {
        if (!kept->age.isValid() || kept->age.hasExpired(60'000)) {
            kept->value = lookup();
            kept->age.start();
        }
        return kept->value;
    };
}

// gnome-screenshot's folder, read with gsettings, which gets a moment to answer; the answer is kept for a
// minute. Asked on the monitor's thread.
class GnomeScreenshotSetting {
public:
    static constexpr qint64 maxAgeMs = 60'000;
    static constexpr int deadlineMs = 2000;

    std::optional<QString> folder()
    {
        // The timer starts before asking, so a failed or timed-out answer is also kept for a
        // minute rather than retried at every call.
        if (!asked_.isValid() || asked_.hasExpired(maxAgeMs)) {
            asked_.start();
            answer_ = ask();
        }
        return answer_;
    }

private:
    static std::optional<QString> ask()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (program.isEmpty()) {
            return std::nullopt;
        }
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.gnome-screenshot"),
                                QStringLiteral("auto-save-directory")});
        // On timeout the process is killed and waited for up to another deadline, and the answer
        // is none.
        if (!process.waitForFinished(deadlineMs)) {
            process.kill();
            process.waitForFinished(deadlineMs);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return std::nullopt;
        }
        return ScreenshotLocationLinux::folderFromGsettingsAnswer(QString::fromUtf8(process.readAllStandardOutput()));
    }

    QElapsedTimer asked_;
    std::optional<QString> answer_;
};

} // namespace

ScreenshotLocationLinux::ScreenshotLocationLinux()
    : ScreenshotLocationLinux([] {
        auto gnome = std::make_shared<GnomeScreenshotSetting>();
        Sources s;
        s.configuredFolder = [] { return Settings::ScreenshotLocation.stored(); };
        s.picturesFolder = keptForAMinute([] { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); });
        s.gnomeScreenshotFolder = [gnome] { return gnome->folder(); };
        s.desktopFolder = keptForAMinute([] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); });
        s.homeFolder = [] { return QDir::homePath(); };
        s.desktopNames = [] {
            const QStringList languages = messageLanguages([](const char* name) { return qEnvironmentVariable(name); });
            return desktopScreenshotNames(languages, systemCatalogFolders());
        };
        return s;
    }())
{
}

ScreenshotLocationLinux::ScreenshotLocationLinux(Sources sources)
    : sources_(std::move(sources))
{
}

QString ScreenshotLocationLinux::screenshotDirectory()
{
    if (sources_.configuredFolder) {
        if (const auto configured = sources_.configuredFolder(); configured && !configured->isEmpty()) {
            return expandTilde(*configured);
        }
    }
    // Read once here and reused for the plain Pictures fallback further down.
    const QString pictures = sources_.picturesFolder ? sources_.picturesFolder() : QString();
    if (!pictures.isEmpty()) {
        // Names are tried in the order desktopNames gives them, the untranslated one last; the
        // first existing folder wins.
        for (const QString& name : names().folders) {
            if (const QString folder = pictures + QLatin1Char('/') + name; isFolder(folder)) {
                return folder;
            }
        }
    }
    if (sources_.gnomeScreenshotFolder) {
        if (const auto gnome = sources_.gnomeScreenshotFolder(); gnome && isFolder(*gnome)) {
            return *gnome;
        }
    }
    if (isFolder(pictures)) {
        return pictures;
    }
    if (const QString desktop = sources_.desktopFolder ? sources_.desktopFolder() : QString(); isFolder(desktop)) {
        return desktop;
    }
    // The home folder is returned without checking that it exists.
    return sources_.homeFolder ? sources_.homeFolder() : QDir::homePath();
}

QStringList ScreenshotLocationLinux::screenshotNamePrefixes()
{
    return names().namePrefixes;
}

const DesktopScreenshotNames& ScreenshotLocationLinux::names()
{
    if (!names_) {
        // No languages and no catalogs: the untranslated folder alone.
        names_ = sources_.desktopNames ? sources_.desktopNames() : desktopScreenshotNames({}, {});
    }
    return *names_;
}

QString ScreenshotLocationLinux::expandTilde(const QString& path)
{
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    // Only "~" alone or followed by "/" expands; "~user/x" is returned unchanged.
    if (path.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

std::optional<QString> ScreenshotLocationLinux::folderFromGsettingsAnswer(const QString& answer)
{
    QString text = answer.trimmed();
    if (text.size() >= 2 && (text.front() == QLatin1Char('\'') || text.front() == QLatin1Char('"')) && text.back() == text.front()) {
        text = text.mid(1, text.size() - 2);
    }
    // GVariant text escapes quotes and backslashes with a backslash.
    QString unescaped;
    // A backslash is dropped and the character after it kept, so "it\'s" becomes "it's"; a lone
    // trailing backslash stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
        }
        unescaped += text[i];
    }
    if (unescaped.isEmpty()) {
        return std::nullopt;
    }
    if (unescaped.startsWith(QLatin1String("file:"))) {
        // A file URL that QUrl cannot turn into a local path gives none rather than the raw text.
        const QString local = QUrl(unescaped).toLocalFile();
        return local.isEmpty() ? std::nullopt : std::optional<QString>(local);
    }
    return expandTilde(unescaped);
}

} // namespace tn
