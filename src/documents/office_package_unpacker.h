#pragma once

#include "core/app_error.h"
#include "documents/cancel_token.h"

#include <QByteArray>
#include <QString>

namespace tn {

// Unpacks an Office package (a zip file) in process. The package is untrusted: entry names that could
// leave the folder (absolute, "..", backslashes) are refused, symbolic links and device entries are never
// created, and the entry count and the bytes actually unpacked are capped, so a zip bomb fails instead of
// filling the disk. Any refusal fails the whole package.
struct UnpackLimits {
    qint64 maxEntries = 20000;
    qint64 maxTotalBytes = 512LL * 1024 * 1024;
};

class OfficePackageUnpacker {
public:
    static constexpr const char* Domain = "OfficePackageUnpacker";

    // Writes every member of the package under folder, which must exist; files are created 0600 and
    // folders 0700, existing files are overwritten. The error's debugDescription says what was refused.
    static Result<void> unpackFile(const QString& packagePath, const QString& folder, const UnpackLimits& limits,
                                   const CancelToken& cancel = {});
    static Result<void> unpackBuffer(const QByteArray& package, const QString& folder, const UnpackLimits& limits,
                                     const CancelToken& cancel = {});
};

} // namespace tn
