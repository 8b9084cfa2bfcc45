#include "account/service_http.h"

#include "account/redaction.h"
#include "core/notification_names.h"
#include "net/network_monitor.h"
#include "net/system_proxy.h"

#include <QPointer>
#include <QTimer>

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
    , manager_(makeManager())
    , networkChanges_(NetworkMonitor::changeCount())
{
    // Posted on the main thread, which this object lives on.
    networkObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::NetworkMonitorDidChange), nullptr, NotificationCenter::Delivery::Posting,
        [this](const Notification& notification) { onNetworkChange(notification); });
}

void ServiceHttp::onNetworkChange(const Notification& notification)
{
    // Only an address taken away: one added, or the default route moving, leaves the connections working.
    const QStringList removed = notification.userInfo.value(QString::fromLatin1(NetworkMonitor::RemovedIPv4AddressesKey)).toStringList();
    if (removed.isEmpty() || underWay_.empty()) {
        return;
    }
    const AppError error = NetworkMonitor::localAddressGoneError(removed.join(QStringLiteral("、")));
    // Those sent before the change (another observer of it may have sent one since); ending one takes it
    // out of the map.
    const quint64 changes = NetworkMonitor::changeCount();
    std::vector<std::function<void(AppError)>> ends;
    for (const auto& [reply, sent] : underWay_) {
        if (sent.first < changes) {
            ends.push_back(sent.second);
        }
    }
    for (const auto& end : ends) {
        end(error);
    }
}

QNetworkAccessManager* ServiceHttp::makeManager()
{
    auto* manager = new QNetworkAccessManager(this);
    manager->setProxyFactory(new SystemProxyFactory);
    return manager;
}

QNetworkAccessManager& ServiceHttp::manager()
{
    const quint64 changes = NetworkMonitor::changeCount();
    if (changes == networkChanges_) {
        return *manager_;
    }
    // A manager keeps its idle connections for reuse and cannot be told to close them alone (clearing its
    // cache also ends the requests under way), so it is retired. Its replies are its children: it goes
    // after the last of them.
    networkChanges_ = changes;
    QNetworkAccessManager* old = std::exchange(manager_, makeManager());
    const QList<QNetworkReply*> underWay = old->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    if (underWay.isEmpty()) {
        old->deleteLater();
    } else {
        auto left = std::make_shared<qsizetype>(underWay.size());
        for (QNetworkReply* reply : underWay) {
            connect(reply, &QObject::destroyed, old, [old, left] {
                if (--*left == 0) {
                    old->deleteLater();
                }
            });
        }
    }
    return *manager_;
}

ServiceHttp::~ServiceHttp()
{
    networkObserver_ = {};
    underWay_.clear();
}

void ServiceHttp::addMonitor(std::shared_ptr<RequestMonitor> monitor)
{
    if (monitor) {
        monitors_.push_back(std::move(monitor));
    }
}

bool ServiceHttp::isSameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

void ServiceHttp::send(QNetworkRequest request, const QByteArray& method, const QByteArray& body, QObject* context,
                       Completion done)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    for (const auto& monitor : monitors_) {
        monitor->requestStarted(request, method, body);
    }
    QNetworkReply* reply = manager().sendCustomRequest(request, method, body);
    // Why this side ended the exchange, when it did.
    auto ended = std::make_shared<std::optional<AppError>>();
    auto end = [reply, ended](AppError error) {
        if (!*ended) {
            *ended = std::move(error);
            reply->abort();
        }
    };

    underWay_[reply] = {NetworkMonitor::changeCount(), end};

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply,
            [end] { end(AppError::make(QStringLiteral("HTTPClient"), -1001, QStringLiteral("请求超时"))); });
    deadline->start(config_.transferTimeout);

    const QUrl origin = request.url();
    connect(reply, &QNetworkReply::redirected, reply, [reply, origin, end](const QUrl& target) {
        if (isSameOrigin(origin, target)) {
            emit reply->redirectAllowed();
            return;
        }
        end(AppError::make(QStringLiteral("HTTPClient"), -1011,
                           QStringLiteral("拒绝重定向到其他来源：") + target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery
                                                                         | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                                                  .toString()));
    });
    const qint64 maxBody = config_.maxBodyBytes;
    auto tooLarge = [end, maxBody] {
        end(AppError::make(QStringLiteral("HTTPClient"), -1103, QStringLiteral("应答内容超过 %1 字节上限").arg(maxBody)));
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBody, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBody) {
            tooLarge();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [maxBody, tooLarge](qint64 received, qint64) {
        if (received > maxBody) {
            tooLarge();
        }
    });

    QPointer<QObject> guard(context);
    connect(reply, &QNetworkReply::finished, reply, [this, reply, guard, ended, done = std::move(done)] {
        underWay_.erase(reply);
        reply->deleteLater();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            emit answered();
        }
        if (!guard) {
            return; // the caller is gone: drop the answer
        }
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*ended) {
            response.transportError = **ended;
        } else if (status.isValid()) {
            response.hasResponse = true;
            response.status = status.toInt();
            response.body = reply->readAll();
            response.headers = reply->rawHeaderPairs();
        } else if (reply->error() == QNetworkReply::OperationCanceledError
                   || reply->error() == QNetworkReply::TimeoutError) {
            response.transportError = AppError::make(QStringLiteral("HTTPClient"), -1001, QStringLiteral("请求超时"));
        } else if (reply->error() == QNetworkReply::UnknownNetworkError && NetworkMonitor::isNoRouteText(reply->errorString())) {
            response.transportError = NetworkMonitor::networkUnreachableError(reply->errorString());
        } else {
            const int code = reply->error() == QNetworkReply::NoError ? -1 : static_cast<int>(reply->error());
            response.transportError = AppError::make(QStringLiteral("HTTPClient"), code, reply->errorString());
        }
        done(response);
    });
}

} // namespace tn
