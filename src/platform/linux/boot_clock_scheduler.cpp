#include "platform/linux/boot_clock_scheduler.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <memory>
#include <utility>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace tn {

namespace {

// One armed timerfd and its watcher; closed when the work ran or was cancelled.
struct BootTimer {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::function<void()> fn;

    void close()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        fn = nullptr;
    }
};

} // namespace

qint64 BootClockScheduler::nowMs() const
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

ScheduledTask BootClockScheduler::schedule(Ms delay, std::function<void()> fn)
{
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        return Scheduler::main().schedule(delay, std::move(fn));
    }
    // A zero value would disarm the timer: "now" is one nanosecond.
    const qint64 ns = std::max<qint64>(1, static_cast<qint64>(delay.count()) * 1'000'000);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        ::close(fd);
        return Scheduler::main().schedule(delay, std::move(fn));
    }
    auto timer = std::make_shared<BootTimer>();
    timer->fd = fd;
    timer->fn = std::move(fn);
    timer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(timer->notifier, &QSocketNotifier::activated, timer->notifier, [timer] {
        std::function<void()> fn = std::move(timer->fn);
        timer->close();
        if (fn) {
            fn();
        }
    });
    return ScheduledTask([weak = std::weak_ptr<BootTimer>(timer)] {
        if (auto t = weak.lock()) {
            t->close();
        }
    });
}

BootClockScheduler& BootClockScheduler::shared()
{
    static BootClockScheduler scheduler;
    return scheduler;
}

} // namespace tn
