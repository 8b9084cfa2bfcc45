#pragma once

#include <QString>

// The categories of the capture services' log lines.
namespace tn::LogCategory {
inline const QString Clipboard = QStringLiteral("剪贴板");
inline const QString Screenshot = QStringLiteral("截图");
inline const QString DataCollection = QStringLiteral("数据采集");
inline const QString ClipboardRouter = QStringLiteral("剪贴板路由");
inline const QString ClipboardCloud = QStringLiteral("剪贴板云同步");
// The pasteboard watch's content step names itself.
inline const QString OutboundContent = QStringLiteral("updateOutboundContentStoreFromPasteboard");
inline const QString TemporaryFiles = QStringLiteral("临时文件");
inline const QString Selection = QStringLiteral("选中复制");
} // namespace tn::LogCategory
