#pragma once

#include <QString>

// The categories of the account's log lines. The multipart-upload calls of the service client log under
// the upload's category.
namespace tn::LogCategory {
inline const QString Auth = QStringLiteral("认证");
inline const QString Gateway = QStringLiteral("网关WS");
inline const QString FileTools = QStringLiteral("FileTools");
} // namespace tn::LogCategory
