#pragma once

#include <QString>

// The log categories of the updater (and of the checks other layers make before a quit).
namespace tn::LogCategory {
inline const QString Upgrade = QStringLiteral("升级");
} // namespace tn::LogCategory
