#pragma once

#include <QString>

// The categories of the Linux platform layers' log lines.
namespace tn::LogCategory {
inline const QString FileManager = QStringLiteral("文件管理器");
inline const QString SelectionInput = QStringLiteral("选中复制");
} // namespace tn::LogCategory
