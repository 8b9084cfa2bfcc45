#pragma once

#include "capture/selection/selected_text_reader.h"
#include "capture/selection/selection_auto_copy_service.h"
#include "core/settings_store.h"
#include "platform/accessibility_trust.h"
#include "platform/active_app_provider.h"
#include "support/fake_input_monitor.h"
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
