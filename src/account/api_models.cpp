/*
 * Turns service JSON answers into the account's response structs, and one upload part into JSON.
 * Each decode reads its required fields through JsonFields and gives nothing as soon as any one
 * read fails, so a partly filled struct never escapes; fieldNames lists the keys a decoder reads.
 */
#include "account/api_models.h"

namespace tn {

std::optional<QRCodeResponse> QRCodeResponse::decode(const JsonFields& f)
{
    QRCodeResponse r;
    if (!f.readString(QStringLiteral("ticketId"), r.ticketId)) {
        return std::nullopt;
    }
    return r;
}

QStringList QRCodeTicketStatusResponse::fieldNames()
{
    return {QStringLiteral("status"), QStringLiteral("avatar"), QStringLiteral("nickname")};
}

std::optional<QRCodeTicketStatusResponse> QRCodeTicketStatusResponse::decode(const JsonFields& f)
{
    QRCodeTicketStatusResponse r;
    // All three fields are required: an answer whose avatar or nickname cannot be read is rejected
    // as a whole, even when its status could be.
    if (!f.readInt64(QStringLiteral("status"), r.status) || !f.readString(QStringLiteral("avatar"), r.avatar)
        || !f.readString(QStringLiteral("nickname"), r.nickname)) {
        return std::nullopt;
    }
    return r;
}

std::optional<QRCodeExchangeResponse> QRCodeExchangeResponse::decode(const JsonFields& f)
{
    QRCodeExchangeResponse r;
    if (!f.readString(QStringLiteral("accessToken"), r.accessToken)) {
        return std::nullopt;
    }
    return r;
}

QStringList PCUpgradeCheckResponse::fieldNames()
{
    return {QStringLiteral("hasUpdate"),   QStringLiteral("version"),    QStringLiteral("downloadUrl"),
            QStringLiteral("packageSize"), QStringLiteral("packageMd5"), QStringLiteral("forceUpdate"),
            QStringLiteral("changelog")};
}

std::optional<PCUpgradeCheckResponse> PCUpgradeCheckResponse::decode(const JsonFields& f)
{
    PCUpgradeCheckResponse r;
    if (!f.readBool(QStringLiteral("hasUpdate"), r.hasUpdate) || !f.readString(QStringLiteral("version"), r.version)
        || !f.readString(QStringLiteral("downloadUrl"), r.downloadUrl)
        || !f.readString(QStringLiteral("packageMd5"), r.packageMd5)
        || !f.readBool(QStringLiteral("forceUpdate"), r.forceUpdate)
        || !f.readString(QStringLiteral("changelog"), r.changelog)) {
        return std::nullopt;
    }
    // Read only after the required fields have passed, and never a reason to reject: per the
    // header, "1024" or 1024 gives 1024, anything else 0.
    r.packageSize = f.lenientInt64(QStringLiteral("packageSize"));
    return r;
}

QJsonObject CompletedPart::toJson() const
{
    return QJsonObject{{QStringLiteral("partNumber"), partNumber}, {QStringLiteral("etag"), etag}};
}

std::optional<MultipartCompleteResponse> MultipartCompleteResponse::decode(const JsonFields& f)
{
    // Raw values are checked here instead of readString, so both must be JSON strings; an etag
    // sent as a number gives nothing.
    const QJsonValue key = f.value(QStringLiteral("key"));
    const QJsonValue etag = f.value(QStringLiteral("etag"));
    if (!key.isString() || !etag.isString()) {
        return std::nullopt;
    }
    return MultipartCompleteResponse{key.toString(), etag.toString()};
}

} // namespace tn
