#pragma once

#include "core/app_error.h"
#include "documents/cancel_token.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tn {

// Unpacks an Office package (a zip file) in process. The package is untrusted: entry names that could
// leave the folder (absolute, "..", backslashes) are refused, symbolic links and device entries are never
// created, and the entry count and the bytes actually unpacked are capped (in all, and per part by what
// the part is), whatever sizes the package claims, so a zip bomb cannot fill the disk: past a cap the
// package fails, or, when the caller reads beginnings (cutAtLimit), the part is written up to the cap.
// Any refusal fails the whole package.
struct UnpackLimits {
    qint64 maxEntries = 20000;
    qint64 maxTotalBytes = 256LL * 1024 * 1024;
    // Which parts to unpack, by their path inside the package ("word/document.xml"), and the most bytes
    // each may hold; none: the part is skipped. Unset: every part, up to maxTotalBytes.
    std::function<std::optional<qint64>(const QString& part)> partLimit;
    // A part past its limit (or past what is left of maxTotalBytes) is written up to it, and the
    // unpacking goes on, instead of failing the package.
    bool cutAtLimit = false;
};

class OfficePackageUnpacker {
public:
    static constexpr const char* Domain = "OfficePackageUnpacker";

    // Writes every member of the package under folder, which must exist; files are created 0600 and
    // folders 0700, existing files are overwritten. The error's debugDescription says what was refused.
    // cutParts: the parts written only up to their limit (cutAtLimit).
    static Result<void> unpackFile(const QString& packagePath, const QString& folder, const UnpackLimits& limits,
                                   const CancelToken& cancel = {}, QStringList* cutParts = nullptr);
    static Result<void> unpackBuffer(const QByteArray& package, const QString& folder, const UnpackLimits& limits,
                                     const CancelToken& cancel = {}, QStringList* cutParts = nullptr);
};

} // namespace tn
