#include "core/app_logger.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/widgets/qt_alert_presenter.h"
#include "platform/widgets/qt_save_panel.h"
#include "ui/app_delegate.h"
#include "ui/app_scene.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the application the normal way, so the will-terminate path runs.
void quitOnTerminationSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnovelle"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    tn::AppScene scene(std::make_shared<tn::QtAlertPresenter>(), std::make_shared<tn::QtSavePanel>());

    scene.mainWindow()->show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&scene] {
        scene.delegate().applicationWillTerminate();
        tn::NotificationCenter::defaultCenter().post(QString::fromLatin1(tn::Notifications::ApplicationWillTerminate));
    });
    QTimer::singleShot(0, &scene.delegate(), &tn::AppDelegate::applicationDidFinishLaunching);

    const int code = app.exec();
    tn::AppLogger::shared().drain();
    return code;
}
