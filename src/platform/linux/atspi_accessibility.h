#pragma once

#include "platform/ax_element.h"

#include <memory>

namespace tn {

// The desktop accessibility tree over AT-SPI (libatspi). It is enabled when the session's accessibility
// bus says so (org.a11y.Status.IsEnabled); libatspi connects on the first read that finds it enabled, and
// from then on follows "object:state-changed:focused" to know the focused element. Every bus call has a
// short time-out, so an application that does not answer costs at most that long per call.
//
// Roles: text, document text and terminal → text area; entry and edit bar → text field; password text →
// text field marked secret; combo box; web document → web area. Selections are AT-SPI's (offsets in code
// points); there is no selected-text attribute, no text-marker range and no enhanced-UI switch (those calls
// answer nothing). Main thread only; events arrive through the GLib main loop that Qt's event dispatcher
// runs.
class AtspiDesktop final : public AxDesktop {
public:
    struct Config {
        int callTimeoutMs = 150;
        // The search for the focused element when no focus event named it.
        int maxFocusSearchElements = 400;
    };

    AtspiDesktop();
    explicit AtspiDesktop(Config config);
    ~AtspiDesktop() override;
    AtspiDesktop(const AtspiDesktop&) = delete;
    AtspiDesktop& operator=(const AtspiDesktop&) = delete;

    bool isEnabled() const override;
    AxElementPtr focusedElement(qint64 pid) override;
    AxElementPtr applicationElement(qint64 pid) override;

private:
    struct Bus;
    bool connectBus();

    Config config_;
    std::unique_ptr<Bus> bus_;
};

} // namespace tn
