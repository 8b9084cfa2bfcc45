#include "core/scheduler.h"

#include <QTimer>

#include <chrono>

namespace tn {

namespace {

class QtSchedulerTimer final : public SchedulerTimer {
public:
    QtSchedulerTimer(bool repeating, std::function<void()> onFire)
    {
        timer_.setSingleShot(!repeating);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onFire));
    }
    void start(Ms interval) override { timer_.start(interval); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class SystemScheduler final : public Scheduler {
public:
    double uptime() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    std::unique_ptr<SchedulerTimer> makeTimer(bool repeating, std::function<void()> onFire) override
    {
        return std::make_unique<QtSchedulerTimer>(repeating, std::move(onFire));
    }
};

} // namespace

Scheduler& Scheduler::system()
{
    static SystemScheduler scheduler;
    return scheduler;
}

} // namespace tn
