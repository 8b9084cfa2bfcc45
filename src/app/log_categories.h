#pragma once

#include <QString>

// The categories of the runtime's log lines.
namespace tn::LogCategory {
inline const QString AppRuntime = QStringLiteral("AppRuntime");
} // namespace tn::LogCategory
