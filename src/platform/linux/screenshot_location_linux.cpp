#include "platform/linux/screenshot_location_linux.h"

#include "core/settings_keys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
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
    auto kept = std::make_shared<Kept>();
    return [kept, lookup = std::move(lookup)] {
        if (!kept->age.isValid() || kept->age.hasExpired(60'000)) {
            kept->value = lookup();
            kept->age.start();
        }
        return kept->value;
    };
}

// gnome-screenshot's folder, read with gsettings. The answer is kept for a minute and refreshed in the
// background, so the once-a-second scan never waits for, or starts, a process of its own.
class GnomeScreenshotSetting {
public:
    static constexpr qint64 maxAgeMs = 60'000;

    std::optional<QString> folder()
    {
        if (!asked_.isValid() || asked_.hasExpired(maxAgeMs)) {
            asked_.start();
            refresh();
        }
        return *answer_;
    }

private:
    void refresh()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (program.isEmpty() || running_) {
            return;
        }
        auto* process = new QProcess;
        running_ = process;
        std::weak_ptr<std::optional<QString>> answer = answer_;
        QObject::connect(process, &QProcess::finished, process, [answer, process](int exitCode, QProcess::ExitStatus status) {
            if (const auto slot = answer.lock()) {
                *slot = exitCode == 0 && status == QProcess::NormalExit
                    ? ScreenshotLocationLinux::folderFromGsettingsAnswer(QString::fromUtf8(process->readAllStandardOutput()))
                    : std::nullopt;
            }
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                process->deleteLater();
            }
        });
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.gnome-screenshot"),
                                 QStringLiteral("auto-save-directory")});
    }

    QElapsedTimer asked_;
    std::shared_ptr<std::optional<QString>> answer_ = std::make_shared<std::optional<QString>>();
    QPointer<QProcess> running_;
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
    const QString pictures = sources_.picturesFolder ? sources_.picturesFolder() : QString();
    if (!pictures.isEmpty() && isFolder(pictures + QStringLiteral("/Screenshots"))) {
        return pictures + QStringLiteral("/Screenshots");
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
    return sources_.homeFolder ? sources_.homeFolder() : QDir::homePath();
}

QString ScreenshotLocationLinux::expandTilde(const QString& path)
{
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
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
        const QString local = QUrl(unescaped).toLocalFile();
        return local.isEmpty() ? std::nullopt : std::optional<QString>(local);
    }
    return expandTilde(unescaped);
}

} // namespace tn
