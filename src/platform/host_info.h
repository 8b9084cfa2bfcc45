#pragma once

#include <QString>

namespace tn {

// The computer's name as the user knows it.
class HostInfo {
public:
    // The "pretty" host name the user gave the machine, else the host name; empty when neither exists.
    static QString localizedName();
};

} // namespace tn
