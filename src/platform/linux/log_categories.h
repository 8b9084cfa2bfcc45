#pragma once

#include <QString>

// The categories of the Linux platform layers' log lines.
namespace tn::LogCategory {
inline const QString FileManager = QStringLiteral("文件管理器");
inline const QString SelectionInput = QStringLiteral("选中复制");
// Reading the X11 clipboard and PRIMARY selection.
inline const QString SelectionReading = QStringLiteral("剪贴板");
} // namespace tn::LogCategory
