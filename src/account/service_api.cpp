/*
 * Each factory makes a ServiceAPI tagged with one Case and fills only the fields that case uses;
 * the other fields keep their defaults. The accessors then switch on that Case to give the name,
 * HTTP method, header bit set, path and JSON body. ServiceClient::build combines all of these into
 * one request. Only path and url can fail: a ticket id of "." or "..", or an origin without a
 * host, gives an AppError of domain "URL".
 */
#include "account/service_api.h"

#include <QJsonArray>

#include <algorithm>

namespace tn {

ServiceAPI ServiceAPI::authQrTicketScan(QString ticketId)
{
    ServiceAPI api(Case::authQrTicketScan);
    api.ticketId_ = std::move(ticketId);
    return api;
}

// The unnamed second argument is dropped. Only the ticket id and the approve flag reach the body.
ServiceAPI ServiceAPI::authQrTicketConfirm(QString ticketId, QString, bool approve)
{
    ServiceAPI api(Case::authQrTicketConfirm);
    api.ticketId_ = std::move(ticketId);
    api.approve_ = approve;
    return api;
}

ServiceAPI ServiceAPI::authQrTicketStatus(QString ticketId)
{
    ServiceAPI api(Case::authQrTicketStatus);
    api.ticketId_ = std::move(ticketId);
    return api;
}

ServiceAPI ServiceAPI::authQrExchange(QString ticketId)
{
    ServiceAPI api(Case::authQrExchange);
    api.ticketId_ = std::move(ticketId);
    return api;
}

// The unnamed access-token argument is dropped. The Authorization header is read from the secret
// store when the request is built.
ServiceAPI ServiceAPI::userDesktopAttributes(QString, QString attributes)
{
    ServiceAPI api(Case::userDesktopAttributes);
    api.attributes_ = std::move(attributes);
    return api;
}

ServiceAPI ServiceAPI::authQrCancel(QString ticketId)
{
    ServiceAPI api(Case::authQrCancel);
    api.ticketId_ = std::move(ticketId);
    return api;
}

// Stores nothing beyond the Case: this call has no id in its path and no body.
ServiceAPI ServiceAPI::authUser(QString)
{
    return ServiceAPI(Case::authUser);
}

// The sizes are stored as given, with no range check here. parameters() writes them as decimal
// strings.
ServiceAPI ServiceAPI::multipartInit(QString scene, QString prefix, QString filename, std::optional<QString> contentType,
                                   qint64 totalSize, qint64 partSize, int expireSeconds)
{
    ServiceAPI api(Case::multipartInit);
    api.scene_ = std::move(scene);
    api.prefix_ = std::move(prefix);
    api.filename_ = std::move(filename);
    api.contentType_ = std::move(contentType);
    api.totalSize_ = totalSize;
    api.partSize_ = partSize;
    api.expireSeconds_ = expireSeconds;
    return api;
}

// Parts are kept in the caller's order. Sorting by part number happens only when the body is
// built.
ServiceAPI ServiceAPI::multipartComplete(QString key, QString uploadId, QList<CompletedPart> parts)
{
    ServiceAPI api(Case::multipartComplete);
    api.key_ = std::move(key);
    api.uploadId_ = std::move(uploadId);
    api.parts_ = std::move(parts);
    return api;
}

ServiceAPI ServiceAPI::multipartAbort(QString key, QString uploadId)
{
    ServiceAPI api(Case::multipartAbort);
    api.key_ = std::move(key);
    api.uploadId_ = std::move(uploadId);
    return api;
}

ServiceAPI ServiceAPI::pcUpgradeCheck(QString artifact, QString platform)
{
    ServiceAPI api(Case::pcUpgradeCheck);
    api.artifact_ = std::move(artifact);
    api.platform_ = std::move(platform);
    return api;
}

ServiceAPI ServiceAPI::authLogin()
{
    return ServiceAPI(Case::authLogin);
}

ServiceAPI ServiceAPI::authQrTicket()
{
    return ServiceAPI(Case::authQrTicket);
}

// Every enumerator has a case, so the empty fallback is reached only for a value outside the enum.
QString ServiceAPI::name() const
{
    switch (kind_) {
    case Case::authQrTicketScan: return QStringLiteral("authQrTicketScan");
    case Case::authQrTicketConfirm: return QStringLiteral("authQrTicketConfirm");
    case Case::authQrTicketStatus: return QStringLiteral("authQrTicketStatus");
    case Case::authQrExchange: return QStringLiteral("authQrExchange");
    case Case::userDesktopAttributes: return QStringLiteral("userDesktopAttributes");
    case Case::authQrCancel: return QStringLiteral("authQrCancel");
    case Case::authUser: return QStringLiteral("authUser");
    case Case::multipartInit: return QStringLiteral("multipartInit");
    case Case::multipartComplete: return QStringLiteral("multipartComplete");
    case Case::multipartAbort: return QStringLiteral("multipartAbort");
    case Case::pcUpgradeCheck: return QStringLiteral("pcUpgradeCheck");
    case Case::authLogin: return QStringLiteral("authLogin");
    case Case::authQrTicket: return QStringLiteral("authQrTicket");
    }
    return {};
}

QByteArray ServiceAPI::method() const
{
    // Two of the thirteen cases are GET; the other eleven are POST. authLogin and authQrTicket are
    // POST requests that send no body.
    return (kind_ == Case::authQrTicketStatus || kind_ == Case::authUser) ? QByteArrayLiteral("GET")
                                                                           : QByteArrayLiteral("POST");
}

// Returns an OR of HeaderSet bits, tested one by one in ServiceClient::build. Every case includes
// Region.
int ServiceAPI::headers() const
{
    switch (kind_) {
    case Case::authQrTicketScan:
    case Case::authQrTicketConfirm:
    case Case::userDesktopAttributes:
    case Case::multipartInit:
    case Case::multipartComplete:
    case Case::multipartAbort:
    case Case::pcUpgradeCheck:
        // 1|2|4 = 7: all three headers.
        return ContentType | Authorization | Region;
    case Case::authQrTicketStatus:
    case Case::authQrExchange:
    case Case::authQrCancel:
    case Case::authLogin:
    case Case::authQrTicket:
        // 1|4 = 5: no Authorization header. This includes the GET status call, which still gets a
        // Content-Type.
        return ContentType | Region;
    case Case::authUser:
        // 2|4 = 6: the GET user call sends no body, so it gets no Content-Type.
        return Authorization | Region;
    }
    // Reached only for a value outside the enum.
    return Region;
}

Result<QString> ServiceAPI::path() const
{
    // Shared by the three cases whose ticket id sits in the path. The cases below carry the id in
    // the body or not at all.
    const auto ticketPath = [this](const char* action) -> Result<QString> {
        // The id comes from the service's answer: keep it one path segment, whatever it holds.
        if (ticketId_ == QLatin1String(".") || ticketId_ == QLatin1String("..")) {
            // "." and ".." come out of percent-encoding unchanged, so they would read as dot
            // segments. They are refused instead of being encoded.
            return AppError::make(QStringLiteral("URL"), -1, QStringLiteral("票据 ID 无法用于请求路径：") + ticketId_);
        }
        // An id of "a/b c" becomes "a%2Fb%20c", so a slash cannot open a new segment. The path is
        // then "/api/v1/auth/qr/ticket/a%2Fb%20c/scan".
        const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(ticketId_));
        return QStringLiteral("/api/v1/auth/qr/ticket/") + segment + QLatin1Char('/') + QLatin1String(action);
    };
    switch (kind_) {
    case Case::authQrTicketScan: return ticketPath("scan");
    case Case::authQrTicketConfirm: return ticketPath("confirm");
    case Case::authQrTicketStatus: return ticketPath("status");
    // Exchange and cancel send the ticket id as "ticket_id" in the body, so their paths are fixed.
    case Case::authQrExchange: return QStringLiteral("/api/v1/auth/qr/exchange");
    case Case::userDesktopAttributes: return QStringLiteral("/api/v1/user/desktop_attributes");
    case Case::authQrCancel: return QStringLiteral("/api/v1/auth/qr/cancel");
    case Case::authUser: return QStringLiteral("/api/v1/user");
    case Case::multipartInit: return QStringLiteral("/api/storage/v1/upload/multipart/init");
    case Case::multipartComplete: return QStringLiteral("/api/storage/v1/upload/multipart/complete");
    case Case::multipartAbort: return QStringLiteral("/api/storage/v1/upload/multipart/abort");
    case Case::pcUpgradeCheck: return QStringLiteral("/api/v1/pc_upgrade/check");
    case Case::authLogin: return QStringLiteral("/api/v1/auth/login");
    case Case::authQrTicket: return QStringLiteral("/api/v1/auth/qr/ticket");
    }
    return QString();
}

Result<QUrl> ServiceAPI::url(const QUrl& origin) const
{
    // The path is checked first, so a bad ticket id is reported even when the origin is also
    // invalid.
    auto p = path();
    if (!p) {
        return p.error();
    }
    // An empty QUrl, which ServiceConfig::baseUrl returns when no origin validates, fails here
    // before any request is made.
    if (!origin.isValid() || origin.host().isEmpty()) {
        return AppError::make(QStringLiteral("URL"), -1, QStringLiteral("服务地址无效"));
    }
    // The copy keeps the origin's scheme, host and port. setPath replaces whatever path the origin
    // had.
    QUrl url = origin;
    // The path is already encoded; TolerantMode keeps "%2F" and friends as they are.
    url.setPath(p.value(), QUrl::TolerantMode);
    // The URL is checked again after the path is set, so a path that makes the URL invalid is
    // reported with that path.
    if (!url.isValid()) {
        return AppError::make(QStringLiteral("URL"), -1, QStringLiteral("无法构建请求地址：") + p.value());
    }
    return url;
}

std::optional<QJsonObject> ServiceAPI::parameters() const
{
    // The ticket key is snake case, while the storage calls below use camelCase keys.
    const QString ticketKey = QStringLiteral("ticket_id");
    switch (kind_) {
    case Case::authQrTicketScan:
    case Case::authQrExchange:
    case Case::authQrCancel:
        return QJsonObject{{ticketKey, ticketId_}};
    case Case::authQrTicketConfirm:
        return QJsonObject{{ticketKey, ticketId_}, {QStringLiteral("approve"), approve_}};
    case Case::userDesktopAttributes:
        return QJsonObject{{QStringLiteral("attributes"), attributes_}};
    case Case::multipartInit: {
        // Sizes are sent as JSON strings, not numbers: a totalSize of 5000 becomes "5000".
        QJsonObject body{
            {QStringLiteral("scene"), scene_},
            {QStringLiteral("prefix"), prefix_},
            {QStringLiteral("filename"), filename_},
            {QStringLiteral("totalSize"), QString::number(totalSize_)},
            {QStringLiteral("partSize"), QString::number(partSize_)},
            {QStringLiteral("expireSeconds"), QString::number(expireSeconds_)},
        };
        // An absent content type and an empty one are treated alike: the key is left out.
        if (contentType_ && !contentType_->isEmpty()) {
            body.insert(QStringLiteral("contentType"), *contentType_);
        }
        return body;
    }
    case Case::multipartComplete: {
        // Sorts a copy, so the stored parts stay as given. The stable sort keeps repeated part
        // numbers in their given order. Parts 3, 1, 2 are sent as 1, 2, 3.
        QList<CompletedPart> sorted = parts_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CompletedPart& a, const CompletedPart& b) { return a.partNumber < b.partNumber; });
        QJsonArray parts;
        for (const CompletedPart& p : sorted) {
            parts.append(p.toJson());
        }
        return QJsonObject{{QStringLiteral("key"), key_}, {QStringLiteral("uploadId"), uploadId_}, {QStringLiteral("parts"), parts}};
    }
    case Case::multipartAbort:
        return QJsonObject{{QStringLiteral("key"), key_}, {QStringLiteral("uploadId"), uploadId_}};
    case Case::pcUpgradeCheck:
        return QJsonObject{{QStringLiteral("artifact"), artifact_}, {QStringLiteral("platform"), platform_}};
    // These four send no body. build then leaves the request body empty.
    case Case::authQrTicketStatus:
    case Case::authUser:
    case Case::authLogin:
    case Case::authQrTicket:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tn
