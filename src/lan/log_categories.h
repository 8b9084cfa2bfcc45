#pragma once

#include <QString>

// The categories of the LAN link's log lines.
namespace tn::LogCategory {
inline const QString Main = QStringLiteral("主服务");
inline const QString State = QStringLiteral("状态");
inline const QString Pbf = QStringLiteral("PBF");
inline const QString WebSocket = QStringLiteral("WebSocket");
inline const QString Network = QStringLiteral("网络");
inline const QString Discovery = QStringLiteral("发现服务");
} // namespace tn::LogCategory
