/*
 * Stands in for the system-wide input monitor. The test calls press(), drag(), release(),
 * dragSelect() and key(), and each call goes straight to the handlers stored by start(), but only
 * while the monitor is running. The starts and stops counters let a test check how often it was
 * switched on and off.
 */
#pragma once

#include "platform/global_input_monitor.h"

namespace tn::test {

// An input monitor driven by the test: press(), drag(), release() and key() deliver at once when running.
class FakeInputMonitor final : public GlobalInputMonitor {
public:
    bool available = true;
    int starts = 0;
    int stops = 0;

    // When available is false, start fails without counting a start or keeping the handlers. A
    // second start replaces the handlers it kept before.
    bool start(Handlers handlers) override
    {
        if (!available) {
            return false;
        }
        ++starts;
        handlers_ = std::move(handlers);
        running_ = true;
        return true;
    }
    // Counts every call, even when the monitor is not running, and drops the handlers.
    void stop() override
    {
        ++stops;
        running_ = false;
        handlers_ = {};
    }
    bool isRunning() const override { return running_; }

    // The event is dropped when the monitor is not running or no pointer handler was given.
    void pointer(PointerEvent::Action action, PointerEvent::Button button, QPointF at, int clickCount = 1)
    {
        if (running_ && handlers_.pointer) {
            handlers_.pointer({action, button, at, clickCount});
        }
    }
    void press(QPointF at, int clickCount = 1, PointerEvent::Button b = PointerEvent::Button::Left)
    {
        pointer(PointerEvent::Action::Down, b, at, clickCount);
    }
    void drag(QPointF at, PointerEvent::Button b = PointerEvent::Button::Left)
    {
        // A drag event carries a click count of 0.
        pointer(PointerEvent::Action::Dragged, b, at, 0);
    }
    void release(QPointF at, int clickCount = 1, PointerEvent::Button b = PointerEvent::Button::Left)
    {
        pointer(PointerEvent::Action::Up, b, at, clickCount);
    }
    // A drag selection from (0,0) to (50,0).
    void dragSelect()
    {
        press({0, 0});
        drag({50, 0});
        release({50, 0});
    }
    void key(quint32 modifiers, char32_t base)
    {
        if (running_ && handlers_.keyPress) {
            handlers_.keyPress({modifiers, base});
        }
    }

private:
    Handlers handlers_;
    bool running_ = false;
};

} // namespace tn::test
