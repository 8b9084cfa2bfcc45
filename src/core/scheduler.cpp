#include "core/scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace tn {

namespace {

class QtScheduler final : public Scheduler {
public:
    QtScheduler() { clock_.start(); }

    qint64 nowMs() const override { return clock_.elapsed(); }

    ScheduledTask schedule(Ms delay, std::function<void()> fn) override
    {
        // The flag decides: a timer whose context is already queued for deletion may still fire once.
        struct Pending {
            bool cancelled = false;
            QObject* context = nullptr;
        };
        auto pending = std::make_shared<Pending>();
        pending->context = new QObject(QCoreApplication::instance());
        QTimer::singleShot(delay, pending->context, [pending, fn = std::move(fn)] {
            if (pending->cancelled) {
                return;
            }
            pending->cancelled = true; // ran: a later cancel has nothing to do
            pending->context->deleteLater();
            fn();
        });
        return ScheduledTask([pending] {
            if (pending->cancelled) {
                return;
            }
            pending->cancelled = true;
            pending->context->deleteLater();
        });
    }

private:
    QElapsedTimer clock_;
};

} // namespace

Scheduler& Scheduler::main()
{
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace tn
