#pragma once

#include "account/json_decoding.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tn {

// Answer of authQrTicket.
struct QRCodeResponse {
    QString ticketId;

    static QStringList fieldNames() { return {QStringLiteral("ticketId")}; }
    static std::optional<QRCodeResponse> decode(const JsonFields& f);
};

// Answer of authQrTicketStatus: status 0–4, and who scanned the code.
struct QRCodeTicketStatusResponse {
    qint64 status = 0;
    QString avatar;
    QString nickname;

    static QStringList fieldNames();
    static std::optional<QRCodeTicketStatusResponse> decode(const JsonFields& f);
};

// Answer of authQrExchange.
struct QRCodeExchangeResponse {
    QString accessToken;

    static QStringList fieldNames() { return {QStringLiteral("accessToken")}; }
    static std::optional<QRCodeExchangeResponse> decode(const JsonFields& f);
};

// Answer of pcUpgradeCheck. packageSize is lenient: a decimal string or a whole number, else 0.
struct PCUpgradeCheckResponse {
    bool hasUpdate = false;
    QString version;
    QString downloadUrl;
    qint64 packageSize = 0;
    QString packageMd5;
    bool forceUpdate = false;
    QString changelog;

    static QStringList fieldNames();
    static std::optional<PCUpgradeCheckResponse> decode(const JsonFields& f);
};

// One finished part of a multipart upload, as the complete call lists it.
struct CompletedPart {
    int partNumber = 0;
    QString etag;

    QJsonObject toJson() const;
    bool operator==(const CompletedPart&) const = default;
};

// Answer of multipartComplete; both fields are required.
struct MultipartCompleteResponse {
    QString key;
    QString etag;

    static QStringList fieldNames() { return {QStringLiteral("key"), QStringLiteral("etag")}; }
    static std::optional<MultipartCompleteResponse> decode(const JsonFields& f);
};

} // namespace tn
