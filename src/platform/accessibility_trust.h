#pragma once

namespace tn {

// Whether this process may read what other applications show (their selected text).
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() const = 0;
};

} // namespace tn
