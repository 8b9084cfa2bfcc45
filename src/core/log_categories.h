#pragma once

#include <QString>

// The categories of the application's log lines; each layer declares its own in a header like this one.
namespace tn::LogCategory {
inline const QString Logger = QStringLiteral("日志");
inline const QString App = QStringLiteral("App");
} // namespace tn::LogCategory
