#pragma once

#include "account/api_models.h"
#include "account/service_api.h"
#include "account/service_http.h"
#include "core/app_error.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tn {

struct ServiceClientConfig {
    QUrl baseUrl;                                        // the service origin
    QString appVersion;                                  // "x-zq-global-app-version"
    std::function<QStringList()> preferredLocalizations; // most preferred first
    ServiceHttpConfig http;
    // Sees every request; the process-wide stdout logger by default. Empty: no monitor.
    std::shared_ptr<RequestMonitor> monitor;
};

// The client of the service API: builds each call with the common headers, sends it through one HTTP
// layer, and turns the answer into a value or an error. Every callback runs on the main thread, and
// only while the service object lives.
//
// Unchecked operations (request, requestQRTicket) take any HTTP status as an answer; checked ones turn a
// status outside 200–299 into the error of domain "QRCodeService" with the status as code. An empty body
// is accepted only for 204 and 205 (the HTTP layer's own error "响应体为空" otherwise); in checked
// operations the status is tested first, so an empty 401 is still a 401.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    using Config = ServiceClientConfig;
    // The origin of ServiceConfig, the bundle's version, the system's languages, the shared logger.
    static Config defaultConfig();

    explicit ServiceClient(Config config = defaultConfig(), QObject* parent = nullptr);
    ~ServiceClient() override;

    template <typename T>
    using Callback = std::function<void(Result<T>)>;

    // Unchecked: the body text of any status.
    void request(const ServiceAPI& api, Callback<QString> completion);
    // Unchecked: the ticket id of the answer. An answer without a usable (non-empty) ticket id fails with
    // "二维码票据解析失败", so a service error page never becomes a QR code of nothing.
    void requestQRTicket(Callback<QString> completion);
    // Checked. The region header of the answer is stored before the status is looked at.
    void requestTicketStatus(const QString& ticketId, Callback<QRCodeTicketStatusResponse> completion);
    // Checked; logs the request and the answer (token masked) under "认证".
    void exchangeToken(const QString& ticketId, Callback<QString> completion);
    // Checked: the body text.
    void reportDesktopAttributes(const QString& accessToken, const QString& attributes, Callback<QString> completion);
    // Checked: the body bytes.
    void requestData(const ServiceAPI& api, Callback<QByteArray> completion);
    void multipartComplete(const QString& key, const QString& uploadId, const QList<CompletedPart>& parts,
                           Callback<MultipartCompleteResponse> completion);
    void multipartAbort(const QString& key, const QString& uploadId, Callback<void> completion);

    // Stores a non-empty region under "Tarnovelle.auth.region"; removes the key otherwise.
    static void setAuthRegion(const std::optional<QString>& region);

    // The request as it will be sent: URL, method, body and headers (public for the header tests).
    struct Built {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
    };
    Result<Built> build(const ServiceAPI& api) const;

    // The body as UTF-8 text; "<non-utf8>" when empty or not valid UTF-8.
    static QString bodyText(const QByteArray& body);
    // domain "QRCodeService", code = status, "请求失败(status=<status>) body=<body text>".
    static AppError statusError(int status, const QByteArray& body);

    const Config& config() const { return config_; }
    ServiceHttp& http() { return *http_; }

private:
    enum class Check { None, Status };
    void send(const ServiceAPI& api, Check check, std::function<void(Result<QByteArray>, const HttpResponse&)> done);

    Config config_;
    ServiceHttp* http_;
};

} // namespace tn
