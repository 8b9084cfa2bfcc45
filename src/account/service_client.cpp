/*
 * Turns ServiceAPI values into HTTP requests and their answers into results. build resolves the
 * URL against the configured origin and adds the headers the call's bit set asks for, reading the
 * stored token and region at that moment. It also adds the app version and languages, and
 * serialises the JSON body. send hands the result to ServiceHttp and sorts the response into a
 * transport error, a status error, an empty-body error or body bytes. Each public operation wraps
 * send and decodes or logs the bytes for its call.
 */
#include "account/service_client.h"

#include "account/log_categories.h"
#include "account/network_event_logger.h"
#include "account/redaction.h"
#include "account/service_config.h"
#include "account/service_headers.h"
#include "core/app_info.h"
#include "core/app_logger.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QTimer>

namespace tn {

namespace {

// Used for decode failures. It always has code -1, unlike statusError, which carries the HTTP
// status.
AppError parseError(const QString& description)
{
    return AppError::make(QStringLiteral("QRCodeService"), -1, description);
}

} // namespace

ServiceClient::Config ServiceClient::defaultConfig()
{
    // Each field is taken from a process-wide source when called. The HTTP settings keep their
    // defaults.
    Config config;
    config.baseUrl = ServiceConfig::baseUrl();
    config.appVersion = ServiceHeaders::appVersion(bundleInfo());
    config.preferredLocalizations = &ServiceHeaders::systemPreferredLocalizations;
    config.monitor = NetworkEventLogger::shared();
    return config;
}

// http_ has this object as its parent, so it is deleted with the client.
ServiceClient::ServiceClient(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , http_(new ServiceHttp(config_.http, this))
{
    http_->addMonitor(config_.monitor);
}

ServiceClient::~ServiceClient() = default;

QString ServiceClient::bodyText(const QByteArray& body)
{
    // An empty body gives the same placeholder as invalid UTF-8, so callers cannot tell the two
    // apart.
    if (body.isEmpty()) {
        return QStringLiteral("<non-utf8>");
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    // The error flag is checked after decoding the whole body. One bad byte replaces the entire
    // text with the placeholder.
    return decoder.hasError() ? QStringLiteral("<non-utf8>") : text;
}

AppError ServiceClient::statusError(int status, const QByteArray& body)
{
    // The body is the service's (or whoever answers): its description is shown and logged, so it is cut.
    return AppError::make(QStringLiteral("QRCodeService"), status,
                          QStringLiteral("请求失败(status=%1) body=").arg(status) + logValue(bodyText(body), 1024));
}

void ServiceClient::setAuthRegion(const std::optional<QString>& region)
{
    // An empty string counts as no region and removes the stored key.
    if (region && !region->isEmpty()) {
        Settings::Region.set(*region);
    } else {
        Settings::Region.remove();
    }
}

Result<ServiceClient::Built> ServiceClient::build(const ServiceAPI& api) const
{
    // A URL failure returns before any header or token is read.
    auto url = api.url(config_.baseUrl);
    if (!url) {
        return url.error();
    }
    QNetworkRequest request(url.value());
    const int set = api.headers();
    if (set & ServiceAPI::ContentType) {
        request.setRawHeader("Content-Type", "application/json");
    }
    if (set & ServiceAPI::Authorization) {
        // The token is read on every build, so a token stored after the client was made is used by
        // the next request. With no stored token, the header is still sent as "Bearer " with
        // nothing after it.
        const QString token = SecretStore::shared().read(Settings::AccessToken.key()).value_or(QString());
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    if (set & ServiceAPI::Region) {
        ServiceHeaders::setRegion(request, ServiceHeaders::storedRegion());
    }
    // The version and language headers go on every call, whatever its header set.
    ServiceHeaders::setAppVersionAndLanguage(request, config_.appVersion, config_.preferredLocalizations);

    Built built{request, api.method(), {}};
    // Calls without parameters leave the body empty. The others send compact JSON.
    if (auto params = api.parameters()) {
        built.body = QJsonDocument(*params).toJson(QJsonDocument::Compact);
    }
    return built;
}

void ServiceClient::send(const ServiceAPI& api, Check check,
                         std::function<void(Result<QByteArray>, const HttpResponse&)> done)
{
    // A build failure never reaches ServiceHttp, and its callback gets a default-constructed
    // response.
    auto built = build(api);
    if (!built) {
        // Fail through the normal, asynchronous path.
        QTimer::singleShot(0, this, [error = built.error(), done = std::move(done)] { done(error, HttpResponse{}); });
        return;
    }
    // this is passed as the context, which ties the callback to the client's lifetime.
    http_->send(built->request, built->method, built->body, this, [check, done = std::move(done)](const HttpResponse& r) {
        // A transport error takes precedence over any status or body check.
        if (r.transportError) {
            done(*r.transportError, r);
            return;
        }
        // Only checked calls look at the status. Unchecked, a 404 with an HTML body is still
        // delivered as body bytes.
        if (check == Check::Status && (r.status < 200 || r.status > 299)) {
            done(statusError(r.status, r.body), r);
            return;
        }
        // The empty-body test runs after the status test. So a checked empty 401 stays a status
        // error, while an unchecked empty 500 gets the empty-body error. A 204 or 205 passes an
        // empty array on as success.
        if (r.body.isEmpty() && r.status != 204 && r.status != 205) {
            done(AppError::make(QStringLiteral("HTTPClient"), -1, QStringLiteral("响应体为空")), r);
            return;
        }
        done(r.body, r);
    });
}

void ServiceClient::request(const ServiceAPI& api, Callback<QString> completion)
{
    // Unchecked: the completion gets the body text and never sees the status.
    send(api, Check::None, [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse&) {
        if (!body) {
            completion(body.error());
            return;
        }
        completion(bodyText(body.value()));
    });
}

void ServiceClient::requestQRTicket(Callback<QString> completion)
{
    send(ServiceAPI::authQrTicket(), Check::None,
         [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse&) {
             if (!body) {
                 completion(body.error());
                 return;
             }
             // A body that does not decode, or that decodes without a ticket id, ends in the same
             // parse error.
             const auto decoded = decodeResponse<QRCodeResponse>(body.value());
             if (!decoded || decoded->ticketId.isEmpty()) {
                 completion(parseError(QStringLiteral("二维码票据解析失败")));
                 return;
             }
             completion(decoded->ticketId);
         });
}

void ServiceClient::requestTicketStatus(const QString& ticketId, Callback<QRCodeTicketStatusResponse> completion)
{
    send(ServiceAPI::authQrTicketStatus(ticketId), Check::Status,
         [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse& r) {
             // The region is read before the body result is looked at, so a non-2xx answer that
             // carries the header still updates the stored region. An answer without the header
             // leaves the stored region as it was.
             if (r.hasResponse) {
                 const QString region = QString::fromUtf8(r.header(ServiceHeaders::Region).value_or(QByteArray()));
                 if (!region.isEmpty()) {
                     setAuthRegion(region);
                     logInfo(LogCategory::Auth, QStringLiteral("从二维码状态接口获取并存储 region：") + logValue(region));
                 }
             }
             if (!body) {
                 completion(body.error());
                 return;
             }
             const auto decoded = decodeResponse<QRCodeTicketStatusResponse>(body.value());
             if (!decoded) {
                 completion(parseError(QStringLiteral("二维码状态解析失败")));
                 return;
             }
             completion(*decoded);
         });
}

void ServiceClient::exchangeToken(const QString& ticketId, Callback<QString> completion)
{
    // The call is built once here only for the log. send builds it again, so headers are read
    // twice.
    const ServiceAPI api = ServiceAPI::authQrExchange(ticketId);
    if (auto built = build(api)) {
        QJsonObject headers;
        // Every header value goes through headerValue before it is logged. This call's header set
        // holds no Authorization header.
        for (const QByteArray& name : built->request.rawHeaderList()) {
            headers.insert(QString::fromLatin1(name),
                           Redaction::headerValue(name, QString::fromUtf8(built->request.rawHeader(name))));
        }
        // The compact body is parsed again so it can be printed indented.
        const QJsonDocument body = QJsonDocument::fromJson(built->body);
        logInfo(LogCategory::Auth, QStringLiteral("[authQrExchange] 请求信息：\nURL: ") + built->request.url().toString()
                                   + QStringLiteral("\nMethod: ") + QString::fromLatin1(built->method)
                                   + QStringLiteral("\nHeaders: ")
                                   + QString::fromUtf8(QJsonDocument(headers).toJson(QJsonDocument::Indented)).trimmed()
                                   + QStringLiteral("\nBody: ")
                                   + QString::fromUtf8(body.toJson(QJsonDocument::Indented)).trimmed());
    }
    // The response is logged for every outcome, including transport errors, from r.body rather
    // than from the result.
    send(api, Check::Status, [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse& r) {
        // The answer carries the access token: it is logged masked.
        logInfo(LogCategory::Auth, QStringLiteral("[authQrExchange] 响应信息：\nStatusCode: ") + QString::number(r.status)
                                   + QStringLiteral("\nHeaders: ")
                                   + (r.hasResponse ? r.headersDescription() : QStringLiteral("nil"))
                                   + QStringLiteral("\nBody: ") + logValue(Redaction::tokenFields(bodyText(r.body)), 1024));
        if (!body) {
            completion(body.error());
            return;
        }
        const auto decoded = decodeResponse<QRCodeExchangeResponse>(body.value());
        // A decoded answer with an empty access token counts as a failure.
        if (!decoded || decoded->accessToken.isEmpty()) {
            // The error text carries the body with its token values masked.
            completion(parseError(QStringLiteral("兑换结果解析失败 body=")
                                  + logValue(Redaction::tokenFields(bodyText(body.value())), 1024)));
            return;
        }
        completion(decoded->accessToken);
    });
}

void ServiceClient::reportDesktopAttributes(const QString& accessToken, const QString& attributes,
                                            Callback<QString> completion)
{
    // The access token goes into a factory that drops it. The header uses the stored token
    // instead.
    send(ServiceAPI::userDesktopAttributes(accessToken, attributes), Check::Status,
         [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse&) {
             if (!body) {
                 completion(body.error());
                 return;
             }
             completion(bodyText(body.value()));
         });
}

void ServiceClient::requestData(const ServiceAPI& api, Callback<QByteArray> completion)
{
    // Checked: the result from send, bytes or error, is passed on untouched.
    send(api, Check::Status, [completion = std::move(completion)](Result<QByteArray> body, const HttpResponse&) {
        completion(std::move(body));
    });
}

void ServiceClient::multipartComplete(const QString& key, const QString& uploadId, const QList<CompletedPart>& parts,
                                      Callback<MultipartCompleteResponse> completion)
{
    // The key is captured so the fallback below can still name the object.
    requestData(ServiceAPI::multipartComplete(key, uploadId, parts),
                [key, completion = std::move(completion)](Result<QByteArray> body) {
                    if (!body) {
                        completion(body.error());
                        return;
                    }
                    if (auto decoded = decodeResponse<MultipartCompleteResponse>(body.value())) {
                        logInfo(LogCategory::FileTools,
                                QStringLiteral("multipartComplete 成功：body=") + logValue(bodyText(body.value()), 1024));
                        completion(*decoded);
                        return;
                    }
                    logWarn(LogCategory::FileTools,
                            QStringLiteral("multipartComplete 解析失败（可能 body 为空）：body=")
                                + logValue(bodyText(body.value()), 1024));
                    // A body that does not decode still completes as success: a response made from
                    // the requested key and an empty string.
                    completion(MultipartCompleteResponse{key, QString()});
                });
}

void ServiceClient::multipartAbort(const QString& key, const QString& uploadId, Callback<void> completion)
{
    requestData(ServiceAPI::multipartAbort(key, uploadId), [completion = std::move(completion)](Result<QByteArray> body) {
        if (!body) {
            completion(body.error());
            return;
        }
        // The body is decoded only for the log. Abort succeeds whatever the body says, and text
        // that is not valid UTF-8 is logged as "<empty>".
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(body.value());
        logInfo(LogCategory::FileTools,
                QStringLiteral("multipartAbort 成功：body=") + (decoder.hasError() ? QStringLiteral("<empty>") : logValue(text, 1024)));
        completion(Result<void>::success());
    });
}

} // namespace tn
