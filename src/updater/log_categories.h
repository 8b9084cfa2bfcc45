#pragma once

#include <QString>

// The category of the updater's log lines: the checks, the download, the installation and the relaunch.
namespace tn::LogCategory {
inline const QString Updater = QStringLiteral("升级");
} // namespace tn::LogCategory
