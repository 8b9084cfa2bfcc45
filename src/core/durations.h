#pragma once

#include <chrono>

// Every timer of the application takes its period from a small config struct of its component, whose
// members default to the production values, e.g.
//
//     struct LanServerConfig { Ms pingInterval{5000}; Ms idleTimeout{15000}; ... };
//
// Components take the struct at construction; tests pass one with milliseconds so that no test waits for a
// real period. This header holds the shared vocabulary.
namespace tn {

using Ms = std::chrono::milliseconds;

inline int toInt(Ms ms)
{
    return static_cast<int>(ms.count());
}

} // namespace tn
