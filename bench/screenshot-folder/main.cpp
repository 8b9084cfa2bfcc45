// bench-screenshot-folder [--files 100000] [--scans 1000] [--smoke]
//
// Fills a temporary folder with old screenshot-named files and times the folder monitor's scans of it,
// on the calling thread as the monitor's own thread runs them: the first scan (every name is new to it),
// a scan of the unchanged folder (the monitor looks once a second), and a scan after one new screenshot.
// The figures come last, one name=value line each.
#include "capture/screenshots/screenshot_folder_scanner.h"
#include "support/fake_screen_platform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Dates the path an hour back.
void age(const QString& path)
{
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dataHome; // the log of the scanner's start line goes here, not into the user's folder
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    int files = 100000;
    int scans = 1000;
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--smoke"))) { // the test command's run: a small folder, a few scans
        files = 300;
        scans = 20;
    }
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--files")) {
            files = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--scans")) {
            scans = args[i + 1].toInt();
        }
    }
    QTemporaryDir folder;
    for (int i = 0; i < files; ++i) {
        const QString path = folder.filePath(QStringLiteral("Screenshot_%1.png").arg(i));
        QFile(path).open(QIODevice::WriteOnly);
        age(path);
    }
    age(folder.path());

    tn::test::FakeScreenshotLocation location;
    location.folder = folder.path();
    tn::ScreenshotFolderScanner scanner(&location);
    QDateTime now = QDateTime::currentDateTime();
    scanner.restart(now);

    QElapsedTimer timer;
    timer.start();
    scanner.scan(now);
    const double firstMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    for (int i = 0; i < scans; ++i) {
        now = now.addSecs(1);
        scanner.scan(now);
    }
    const double unchangedUs = double(timer.nsecsElapsed()) / 1e3 / scans;

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString fresh = folder.filePath(QStringLiteral("Screenshot_new.png"));
    image.save(fresh, "PNG");
    ::utimensat(AT_FDCWD, QFile::encodeName(fresh).constData(),
                std::array<timespec, 2>{timespec{::time(nullptr) - 2, 0}, timespec{::time(nullptr) - 2, 0}}.data(), 0);
    now = QDateTime::currentDateTime();
    timer.restart();
    const auto found = scanner.scan(now);
    const double changedMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("files=%d\n", files);
    std::printf("first_scan_ms=%.2f\n", firstMs);
    std::printf("unchanged_scan_us=%.2f\n", unchangedUs);
    std::printf("changed_scan_ms=%.2f\n", changedMs);
    std::printf("new_screenshot_found=%d\n", found.size() == 1 ? 1 : 0);
    return found.size() == 1 ? 0 : 1;
}
