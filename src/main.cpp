#include "app/command_line.h"
#include "core/app_info.h"
#include "core/app_logger.h"
#include "core/log_categories.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/process_limits.h"
#include "platform/linux/session_platform.h"
#include "platform/linux/termination_signals.h"
#include "platform/linux/utf8_locale.h"
#include "platform/permission_port.h"
#include "platform/qt/instance_channel.h"
#include "platform/widgets/qt_save_panel.h"
#include "platform/widgets/qt_status_item.h"
#include "ui/kit/assets.h"
#include "ui/shell/app_delegate.h"
#include "ui/shell/app_scene.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

QStringList rawArguments(int argc, char* argv[])
{
    QStringList out;
    for (int i = 0; i < argc; ++i) {
        out << QString::fromLocal8Bit(argv[i]);
    }
    return out;
}

// Prints a command-line answer and gives the exit code, or -1 to run.
int answer(const tn::CommandLine& line)
{
    switch (line.action) {
    case tn::CommandLine::Action::ShowHelp:
    case tn::CommandLine::Action::ShowVersion:
        std::fputs(line.output.toLocal8Bit().constData(), stdout);
        return 0;
    case tn::CommandLine::Action::Fail:
        std::fputs(line.output.toLocal8Bit().constData(), stderr);
        return 2;
    case tn::CommandLine::Action::Run:
        break;
    }
    return -1;
}

// Stops the log's thread as it goes, once the application's objects declared after it have gone: every
// line logged before is written, and a line logged later is written at once, on the thread that logs it.
struct LogStopsLast {
    LogStopsLast() = default;
    LogStopsLast(const LogStopsLast&) = delete;
    LogStopsLast& operator=(const LogStopsLast&) = delete;
    ~LogStopsLast() { tn::AppLogger::shared().stop(); }
};

} // namespace

int main(int argc, char* argv[])
{
    tn::useUtf8CharacterType();
    const QVariantMap info = tn::bundleInfo();
    const QString name = tn::appDisplayName(info);
    const QString version = tn::appShortVersion(info) + QStringLiteral(" (") + tn::appBuildVersion(info) + QLatin1Char(')');

    // "--help" and "--version" answer before anything starts (no display, no log, no ports).
    if (const int code = answer(tn::CommandLine::parse(rawArguments(argc, argv), QDir::currentPath(), name, version, false));
        code >= 0) {
        return code;
    }

    // In a Wayland session with XWayland the application runs on X11, unless the user chose a platform.
    const QStringList platform = tn::x11PlatformArguments(QProcessEnvironment::systemEnvironment(), rawArguments(argc, argv));
    std::vector<QByteArray> added;
    std::vector<char*> qtArgv(argv, argv + argc);
    for (const QString& argument : platform) {
        added.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : added) {
        qtArgv.push_back(argument.data());
    }
    int qtArgc = int(qtArgv.size());
    qtArgv.push_back(nullptr);

    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Tarnovelle"));
    QApplication::setApplicationDisplayName(name);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(tn::Assets::icon(QString::fromLatin1(tn::Assets::AppIcon)));
    // Painting and image conversions run on the global pool: its threads are started while descriptors
    // are plentiful, so a later moment without one cannot abort the process.
    tn::keepPoolThreadsStarted(*QThreadPool::globalInstance());
    // Threads and child processes started on demand later (the network access thread, the extraction
    // worker, a queue's thread) find descriptors even when a burst of files meets a shortage.
    tn::DescriptorReserve::shared().hold();

    const tn::CommandLine line = tn::CommandLine::parse(app.arguments(), QDir::currentPath(), name, version, true);
    if (const int code = answer(line); code >= 0) {
        return code;
    }

    // One running application per user and settings folder: a later launch hands over its files.
    tn::InstanceChannel instance(tn::InstanceChannel::defaultSocketPath());
    QStringList paths;
    for (const QUrl& url : line.files) {
        paths << url.toLocalFile();
    }
    switch (instance.launch(paths)) {
    case tn::InstanceChannel::Launch::HandedOver:
        std::fputs("Tarnovelle is running already: its window comes forward.\n", stdout);
        return 0;
    case tn::InstanceChannel::Launch::Unanswered:
        // Never a second copy beside it: both would send every copy.
        std::fputs("Tarnovelle is running already but does not answer; this launch ends.\n", stderr);
        tn::AppLogger::shared().drain();
        return 1;
    case tn::InstanceChannel::Launch::Run:
        break;
    }
    const LogStopsLast logStopsLast;
    if (!platform.isEmpty()) {
        tn::logInfo(tn::LogCategory::App, QStringLiteral("Wayland 会话：经 XWayland 以 X11 平台运行，以便读取剪贴板、选中文本和全局指针"));
    }
    for (const QString& refused : line.refused) {
        tn::logWarn(tn::LogCategory::App, QStringLiteral("只接受本机文件，已忽略参数：") + refused);
    }

    tn::AppScene scene({std::make_shared<tn::QtSavePanel>(), std::make_shared<tn::QtStatusItem>(),
                        tn::PermissionPort::createDefault()});
    tn::AppDelegate& delegate = scene.delegate();

    QObject::connect(&instance, &tn::InstanceChannel::activationRequested, &delegate, [&delegate](const QStringList& files) {
        delegate.showMainWindow();
        if (!files.isEmpty()) {
            QList<QUrl> urls;
            for (const QString& file : files) {
                urls << QUrl::fromLocalFile(file);
            }
            delegate.openURLs(urls);
        }
    });
    // SIGINT, SIGTERM and SIGHUP end the application without asking: a download is cancelled, an
    // installation is waited for.
    tn::TerminationSignals signalHandler([&delegate](int signalNumber) { delegate.terminateOnSignal(signalNumber); });

    scene.mainWindow()->show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&delegate, &scene] {
        delegate.applicationWillTerminate();
        tn::NotificationCenter::defaultCenter().post(QString::fromLatin1(tn::Notifications::ApplicationWillTerminate));
        scene.shutDownServices();
    });
    QTimer::singleShot(0, &delegate, [&delegate, files = line.files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty()) {
            delegate.openURLs(files);
        }
    });

    return app.exec();
}
