#include "capture/screenshots/desktop_pointer.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "platform/pointer_state.h"
#include "platform/screen_list.h"

#include <algorithm>

namespace tn {

double primaryScreenHeight(const ScreenList& screens)
{
    const auto list = screens.screens();
    return list.empty() ? 0.0 : list.front().geometry.height();
}

DesktopPointer::DesktopPointer(PointerState* pointer, const ScreenList* screens)
    : pointer_(pointer)
    , screens_(screens)
{
}

std::optional<DesktopPointer::Reading> DesktopPointer::read()
{
    const auto reading = pointer_ && screens_ ? pointer_->read() : std::nullopt;
    if (!reading) {
        if (!reportedMissing_) {
            reportedMissing_ = true;
            logWarn(LogCategory::Screenshot, QStringLiteral("当前会话无法读取全局鼠标位置，截图触发器不采样"));
        }
        return std::nullopt;
    }
    const PointD topLeft{reading->position.x(), reading->position.y()};
    return Reading{flipped(topLeft, primaryScreenHeight(*screens_)), reading->position.toPoint(), reading->buttons};
}

PointerPoll::PointerPoll(Scheduler& scheduler, DesktopPointer& pointer, Config config,
                         std::function<void(const std::optional<DesktopPointer::Reading>&)> onReading)
    : scheduler_(scheduler)
    , pointer_(pointer)
    , config_(config)
    , onReading_(std::move(onReading))
    , lastChangeMs_(scheduler.nowMs())
{
    next_ = scheduler_.schedule(config_.sampleInterval, [this] { tick(); });
}

bool PointerPoll::isResting() const
{
    return scheduler_.nowMs() - lastChangeMs_ >= config_.restAfter.count();
}

void PointerPoll::tick()
{
    const auto reading = pointer_.read();
    const std::optional<QPoint> position = reading ? std::optional<QPoint>(reading->topLeft) : std::nullopt;
    const unsigned buttons = reading ? reading->buttons : 0;
    if (position != lastPosition_ || buttons != lastButtons_) {
        lastPosition_ = position;
        lastButtons_ = buttons;
        lastChangeMs_ = scheduler_.nowMs();
    }
    const Ms interval = !reading ? config_.absentInterval : isResting() ? config_.restInterval : config_.sampleInterval;
    next_ = scheduler_.schedule(interval, [this] { tick(); });
    onReading_(reading); // may destroy this poll
}

namespace {

size_t indexOf(PointerEvent::Button button)
{
    switch (button) {
    case PointerEvent::Button::Left:
        return 0;
    case PointerEvent::Button::Other:
        return 1;
    case PointerEvent::Button::Right:
        break;
    }
    return 2;
}

} // namespace

PointerButtons::PointerButtons(GlobalInputMonitor* input)
    : input_(input)
{
}

PointerButtons::~PointerButtons()
{
    stop();
}

bool PointerButtons::start(std::function<void(const PointerEvent&)> onPressOrRelease)
{
    pressed_ = {};
    if (!input_) {
        return false;
    }
    return input_->start({[this, onPressOrRelease = std::move(onPressOrRelease)](const PointerEvent& event) {
                              if (event.action == PointerEvent::Action::Dragged) {
                                  return;
                              }
                              int& count = pressed_[indexOf(event.button)];
                              // A release whose press came before we listened leaves nothing held.
                              count = event.action == PointerEvent::Action::Down ? count + 1 : std::max(0, count - 1);
                              onPressOrRelease(event);
                          },
                          {}});
}

void PointerButtons::stop()
{
    if (input_) {
        input_->stop();
    }
    pressed_ = {};
}

bool PointerButtons::isListening() const
{
    return input_ && input_->isRunning();
}

unsigned PointerButtons::held() const
{
    return (pressed_[0] > 0 ? 1u : 0u) | (pressed_[1] > 0 ? 2u : 0u) | (pressed_[2] > 0 ? 4u : 0u);
}

} // namespace tn
