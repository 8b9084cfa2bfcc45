#pragma once

#include "updater/update_presentation.h"

#include <QString>

#include <optional>

namespace tn {

// Why an offered package is not downloaded at all, and the log line that says so.
struct PackageRefusal {
    UpdateFailure failure = UpdateFailure::PackageRefused;
    QString logLine;
};

// Judges what an offer says of its package before anything is fetched: an address that is https (or
// http to a loopback host), a checksum of 32 hexadecimal digits, and an announced size no larger than
// maxBytes (0 or less: not announced). Downloaded code is never run unchecked, so an offer without a
// usable checksum is refused like one without a usable address.
std::optional<PackageRefusal> judgePackageOffer(const QString& url, const QString& md5, qint64 packageSize, qint64 maxBytes);

} // namespace tn
