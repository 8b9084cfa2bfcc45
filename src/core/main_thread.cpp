#include "core/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace tn {

void MainThread::post(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void MainThread::postAfter(int ms, std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    // Timers must be started on the thread that owns them, so hop to the main thread first.
    post([ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    });
}

bool MainThread::isCurrent()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainThread::run(std::function<void()> fn)
{
    if (isCurrent()) {
        fn();
    } else {
        post(std::move(fn));
    }
}

} // namespace tn
