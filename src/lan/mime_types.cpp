#include "lan/mime_types.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace tn {

QString mimeTypeForFileExtension(const QString& filePath)
{
    const QString fallback = QStringLiteral("application/octet-stream");
    const QString suffix = QFileInfo(filePath).suffix();
    if (suffix.isEmpty()) {
        return fallback;
    }
    // Only the extension decides: matching the whole name would also apply globs such as "README*".
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return fallback;
    }
    return type.name();
}

} // namespace tn
