/*
 * Decodes the service's multipart init answer and its part entries from JSON fields.
 * MultipartInitResponse::decode reads key and uploadId loosely and partSize leniently, then hands
 * each element of "parts" to PartUploadURL::decode. That decoder is strict: a missing or mistyped
 * required member, a non-object headers, a non-string header value or a non-string partId rejects
 * the part.
 */
#include "cloud/multipart_models.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tn {

std::optional<PartUploadURL> PartUploadURL::decode(const JsonFields& f)
{
    PartUploadURL part;
    // The presence checks come first, so an entry lacking either required member is rejected
    // before anything is read.
    if (!f.has(QStringLiteral("partNumber")) || !f.has(QStringLiteral("uploadUrl"))
        || !f.readInt(QStringLiteral("partNumber"), part.partNumber)
        || !f.readString(QStringLiteral("uploadUrl"), part.uploadUrl)) {
        return std::nullopt;
    }
    if (f.has(QStringLiteral("headers"))) {
        const QJsonValue value = f.value(QStringLiteral("headers"));
        if (!value.isObject()) {
            return std::nullopt;
        }
        RawHeaderList headers;
        const QJsonObject object = value.toObject();
        // Headers keep the object's key order, and a single non-string value rejects the whole
        // part, not just that header.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString()) {
                return std::nullopt;
            }
            headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        }
        part.headers = headers;
    }
    if (f.has(QStringLiteral("partId"))) {
        QString partId;
        if (!f.readString(QStringLiteral("partId"), partId)) {
            return std::nullopt;
        }
        part.partId = partId;
    }
    return part;
}

QStringList MultipartInitResponse::fieldNames()
{
    return {QStringLiteral("key"), QStringLiteral("uploadId"), QStringLiteral("partSize"), QStringLiteral("parts")};
}

std::optional<MultipartInitResponse> MultipartInitResponse::decode(const JsonFields& f)
{
    MultipartInitResponse r;
    const QJsonValue key = f.value(QStringLiteral("key"));
    r.key = key.isString() ? key.toString() : QString();
    const QJsonValue uploadId = f.value(QStringLiteral("uploadId"));
    r.uploadId = uploadId.isString() ? uploadId.toString() : QString();
    r.partSize = f.lenientInt64(QStringLiteral("partSize"));
    const QJsonValue parts = f.value(QStringLiteral("parts"));
    if (parts.isArray()) {
        for (const QJsonValue& element : parts.toArray()) {
            std::optional<PartUploadURL> part;
            if (element.isObject()) {
                part = PartUploadURL::decode(JsonFields(element.toObject()));
            }
            // Any bad element empties the list and stops, so parts is all-or-nothing: three
            // elements with the second missing uploadUrl leave zero parts, not one.
            if (!part) {
                r.parts.clear();
                break;
            }
            r.parts.append(*part);
        }
    }
    // Never nullopt: every field falls back to its default.
    return r;
}

} // namespace tn
