#pragma once

#include "capture/selection/selected_text_reader.h"
#include "capture/selection/selection_auto_copy_service.h"
#include "core/settings_store.h"
#include "platform/accessibility_trust.h"
#include "platform/active_app_provider.h"
#include "platform/global_input_monitor.h"
#include "support/fake_scheduler.h"

#include <memory>
#include <optional>

namespace tn::test {

// The active application, as a test sets it.
class FakeActiveApp final : public ActiveAppProvider {
public:
    std::optional<ActiveApp> app;
    std::optional<ActiveApp> activeApplication() const override { return app; }
};

class FakeTrust final : public AccessibilityTrust {
public:
    bool trusted = true;
    bool isTrusted() const override { return trusted; }
};

// An input monitor driven by the test: press(), drag(), release() and key() deliver at once when running.
class FakeInputMonitor final : public GlobalInputMonitor {
public:
    bool available = true;
    int starts = 0;
    int stops = 0;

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
    void stop() override
    {
        ++stops;
        running_ = false;
        handlers_ = {};
    }
    bool isRunning() const override { return running_; }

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

// A reader that answers with a scripted text (none: nothing found), at once or, while `hold` is set, when
// the test calls answer().
class FakeSelectedTextReader final : public SelectedTextReader {
public:
    std::optional<QString> text;
    int reads = 0;
    int marks = 0;
    bool hold = false;

    void markSeen() override { ++marks; }
    void read(Done done) override
    {
        ++reads;
        if (hold) {
            held_ = std::move(done);
            return;
        }
        done(text ? Result::found(*text) : Result::nothing());
    }
    // Ends the read held back.
    void answer()
    {
        if (held_) {
            std::exchange(held_, {})(text ? Result::found(*text) : Result::nothing());
        }
    }

private:
    Done held_;
};

// Everything a selection service needs, faked: a phone that is reachable over the LAN, a trusted session,
// an ordinary application in front, virtual time.
struct FakeSelectionEnvironment {
    FakeInputMonitor input;
    FakeActiveApp activeApp;
    FakeTrust trust;
    FakeSelectedTextReader reader;
    FakeScheduler scheduler;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    bool reachable = true;
    bool lanConnected = true;

    FakeSelectionEnvironment() { activeApp.app = ActiveApp{QStringLiteral("gedit"), 7}; }

    SelectionAutoCopyService::Environment environment()
    {
        return {input, activeApp, trust, reader, scheduler, *settings, [this] { return reachable; },
                [this] { return lanConnected; }};
    }
};

} // namespace tn::test
