#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn {

// The outcome of the HEAD request that checks an uploaded object, as one log line. The check only
// informs: whatever it finds, the upload stands.
struct HeadCheckLine {
    int level = 0; // AppLogger level
    QString message;
};

// For an HTTP answer: 200 or 204 with a Content-Length (optional sign, digits only) equal to the
// expected size passes; 200 or 204 otherwise is reachable; 403 (a bucket that is not publicly readable)
// and any other status are warnings. The ETag is shown without its surrounding double quotes.
HeadCheckLine headCheckLine(int status, const std::optional<QByteArray>& contentLength, const QByteArray& etag,
                            qint64 expectedSize);

// A Content-Length value as a number: an optional "+" or "-" and decimal digits, nothing else.
std::optional<qint64> parseContentLength(const QByteArray& value);

} // namespace tn
