#pragma once

#include <QString>

// The categories of the document readers' log lines.
namespace tn::LogCategory {
inline const QString Extraction = QStringLiteral("文档提取");
} // namespace tn::LogCategory
