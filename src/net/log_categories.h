#pragma once

#include <QString>

// The categories of the network layer's log lines.
namespace tn::LogCategory {
inline const QString NetworkMonitor = QStringLiteral("网络监听");
} // namespace tn::LogCategory
