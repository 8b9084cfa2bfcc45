#pragma once

#include "platform/accessibility_trust.h"

namespace tn {

// X11 has no per-application permission to read other applications: any client of the display may. So
// this process is trusted exactly when it runs in an X11 session.
class X11AccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted() const override;
};

} // namespace tn
