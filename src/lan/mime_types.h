#pragma once

#include <QString>

namespace tn {

// The MIME type for a file's extension (the name alone, never the content); "application/octet-stream"
// when the extension is unknown or missing.
QString mimeTypeForFileExtension(const QString& filePath);

} // namespace tn
