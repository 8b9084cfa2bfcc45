#pragma once

#include <QString>

// The categories of the capture services' log lines.
namespace tn::LogCategory {
inline const QString Clipboard = QStringLiteral("剪贴板");
inline const QString Screenshot = QStringLiteral("截图");
inline const QString DataCollection = QStringLiteral("数据采集");
} // namespace tn::LogCategory
