#pragma once

#include "account/api_models.h"
#include "core/app_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tn {

// The service calls, each with its path, method, headers and JSON body.
class ServiceAPI {
public:
    enum class Case {
        authQrTicketScan,
        authQrTicketConfirm,
        authQrTicketStatus,
        authQrExchange,
        userDesktopAttributes,
        authQrCancel,
        authUser,
        multipartInit,
        multipartComplete,
        multipartAbort,
        pcUpgradeCheck,
        authLogin,
        authQrTicket,
    };

    // Header sets of the call: C = "Content-Type: application/json", A = "Authorization: Bearer <stored
    // token>", R = "x-zq-global-region: <stored region>".
    enum HeaderSet { ContentType = 1, Authorization = 2, Region = 4 };

    // The token arguments are part of the calls' signatures but never sent: the Authorization header
    // always carries the token stored when the request is built.
    static ServiceAPI authQrTicketScan(QString ticketId);
    static ServiceAPI authQrTicketConfirm(QString ticketId, QString bearerToken, bool approve);
    static ServiceAPI authQrTicketStatus(QString ticketId);
    static ServiceAPI authQrExchange(QString ticketId);
    static ServiceAPI userDesktopAttributes(QString accessToken, QString attributes);
    static ServiceAPI authQrCancel(QString ticketId);
    static ServiceAPI authUser(QString bearerToken);
    static ServiceAPI multipartInit(QString scene, QString prefix, QString filename, std::optional<QString> contentType,
                                   qint64 totalSize, qint64 partSize, int expireSeconds);
    static ServiceAPI multipartComplete(QString key, QString uploadId, QList<CompletedPart> parts);
    static ServiceAPI multipartAbort(QString key, QString uploadId);
    static ServiceAPI pcUpgradeCheck(QString artifact, QString platform);
    static ServiceAPI authLogin();
    static ServiceAPI authQrTicket();

    Case kind() const { return kind_; }
    // The case name, e.g. "authQrExchange".
    QString name() const;
    // "GET" for authQrTicketStatus and authUser, "POST" otherwise.
    QByteArray method() const;
    int headers() const;

    // The path, with the ticket id percent-encoded as one path segment. A ticket id of "." or ".."
    // (which would climb the path) cannot form a request and gives an error.
    Result<QString> path() const;
    // The path resolved against the origin.
    Result<QUrl> url(const QUrl& origin) const;
    // The JSON body, or none for the calls that send no body.
    std::optional<QJsonObject> parameters() const;

private:
    explicit ServiceAPI(Case kind) : kind_(kind) {}

    Case kind_;
    QString ticketId_;
    bool approve_ = false;
    QString attributes_;
    QString scene_, prefix_, filename_;
    std::optional<QString> contentType_;
    qint64 totalSize_ = 0;
    qint64 partSize_ = 0;
    int expireSeconds_ = 0;
    QString key_, uploadId_;
    QList<CompletedPart> parts_;
    QString artifact_, platform_;
};

} // namespace tn
