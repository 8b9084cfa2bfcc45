#pragma once

#include "platform/permission_port.h"

#include <vector>

namespace tn::test {

// Permissions a test sets; records requests and settings pages opened. A request grants the
// permission when grantOnRequest says so.
class FakePermissionPort final : public PermissionPort {
public:
    bool accessibility = true;
    bool screenCapture = true;
    bool grantOnRequest = false;
    bool settingsAvailable = true;
    std::vector<Kind> requested;
    std::vector<Kind> openedSettings;

    bool isGranted(Kind kind) const override { return kind == Kind::Accessibility ? accessibility : screenCapture; }
    bool request(Kind kind) override
    {
        requested.push_back(kind);
        if (grantOnRequest) {
            (kind == Kind::Accessibility ? accessibility : screenCapture) = true;
        }
        return isGranted(kind);
    }
    bool openSettings(Kind kind) override
    {
        if (!settingsAvailable) {
            return false;
        }
        openedSettings.push_back(kind);
        return true;
    }
};

} // namespace tn::test
