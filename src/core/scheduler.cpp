#include "core/scheduler.h"

#include "core/ids.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace tn {

namespace {

class TimerScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return monotonicMs(); }

    ScheduledTask schedule(Ms delay, std::function<void()> fn) override
    {
        // The timer lives until it fired or was cancelled; a flag keeps a cancelled one from running
        // even when its timeout is already queued.
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; delayed work here never runs before its time.
        timer->setTimerType(Qt::PreciseTimer);
        auto pending = std::make_shared<bool>(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, pending, fn = std::move(fn)] {
            timer->deleteLater();
            if (std::exchange(*pending, false)) {
                fn();
            }
        });
        timer->start(toInt(delay));
        QPointer<QTimer> guard(timer);
        return ScheduledTask([guard, pending] {
            if (std::exchange(*pending, false) && guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    }
};

} // namespace

Scheduler& Scheduler::main()
{
    static TimerScheduler scheduler;
    return scheduler;
}

} // namespace tn
