#pragma once

#include "account/json_decoding.h"
#include "net/raw_http_put.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tn {

// One presigned part of an upload, as the init answer lists it. partNumber and uploadUrl are required.
struct PartUploadURL {
    int partNumber = 0;
    QString uploadUrl;
    std::optional<RawHeaderList> headers; // sent unchanged with the part
    std::optional<QString> partId;

    static std::optional<PartUploadURL> decode(const JsonFields& f);
};

// The answer to the init call. Any JSON object decodes: a member of another type takes its default,
// partSize is lenient (a whole number, or a decimal string with an optional sign; else 0), and parts
// is empty when any one element fails to decode.
struct MultipartInitResponse {
    QString key;
    QString uploadId;
    qint64 partSize = 0;
    QList<PartUploadURL> parts;

    static QStringList fieldNames();
    static std::optional<MultipartInitResponse> decode(const JsonFields& f);
};

// What an upload gives back.
struct MultipartUploadResult {
    QString key;
    QString etag;
    QString downloadURL;
};

} // namespace tn
