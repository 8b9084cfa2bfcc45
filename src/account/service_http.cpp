#include "account/service_http.h"

#include "account/redaction.h"
#include "net/system_proxy.h"

#include <QPointer>

namespace tn {

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QString HttpResponse::headersDescription() const
{
    QStringList parts;
    for (const auto& [key, value] : headers) {
        parts << QString::fromLatin1(key) + QStringLiteral(": ") + Redaction::headerValue(key, QString::fromUtf8(value));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

ServiceHttp::ServiceHttp(Config config, QObject* parent)
    : QObject(parent)
    , config_(config)
    , manager_(new QNetworkAccessManager(this))
{
    manager_->setProxyFactory(new SystemProxyFactory);
}

ServiceHttp::~ServiceHttp() = default;

void ServiceHttp::addMonitor(std::shared_ptr<RequestMonitor> monitor)
{
    if (monitor) {
        monitors_.push_back(std::move(monitor));
    }
}

void ServiceHttp::send(QNetworkRequest request, const QByteArray& method, const QByteArray& body, QObject* context,
                       Completion done)
{
    request.setTransferTimeout(toInt(config_.transferTimeout));
    for (const auto& monitor : monitors_) {
        monitor->requestStarted(request, method, body);
    }
    QNetworkReply* reply = manager_->sendCustomRequest(request, method, body);
    QPointer<QObject> guard(context);
    connect(reply, &QNetworkReply::finished, reply, [reply, guard, done = std::move(done)] {
        reply->deleteLater();
        if (!guard) {
            return; // the caller is gone: drop the answer
        }
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response.hasResponse = true;
            response.status = status.toInt();
            response.body = reply->readAll();
            response.headers = reply->rawHeaderPairs();
        } else if (reply->error() == QNetworkReply::OperationCanceledError
                   || reply->error() == QNetworkReply::TimeoutError) {
            // Nothing here aborts a reply: a cancelled one ran into the transfer time-out.
            response.transportError = AppError::make(QStringLiteral("HTTPClient"), -1001, QStringLiteral("请求超时"));
        } else {
            const int code = reply->error() == QNetworkReply::NoError ? -1 : static_cast<int>(reply->error());
            response.transportError = AppError::make(QStringLiteral("HTTPClient"), code, reply->errorString());
        }
        done(response);
    });
}

} // namespace tn
