#pragma once

#include <QString>

// The categories of the file-record store's log lines.
namespace tn::LogCategory {
inline const QString FileStorageDB = QStringLiteral("FileStorageDB");
} // namespace tn::LogCategory
