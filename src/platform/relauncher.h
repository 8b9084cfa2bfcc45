#pragma once

#include "core/app_error.h"

#include <QString>

namespace tn {

// Starts the application again after an update: arrange() starts a detached helper that outlives this
// process, waits until the process `pid` has ended and then runs `program` in its place. It returns at
// once; the caller quits afterwards.
class Relauncher {
public:
    virtual ~Relauncher() = default;
    virtual Result<void> arrange(qint64 pid, const QString& program) = 0;
};

} // namespace tn
