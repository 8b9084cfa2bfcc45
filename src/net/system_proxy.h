#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>

namespace tn {

// "localhost" or a loopback address: the local dev service and tests, reached without TLS or a proxy.
bool isLoopbackHost(const QString& host);

// The system's proxy for a URL, the one every request of the application to that origin takes (an HTTP
// proxy tunnels with CONNECT): the service API, the gateway and the part uploads. No proxy for a
// loopback host or when the system names none.
QNetworkProxy systemProxyFor(const QUrl& url);

// The same rule for a QNetworkAccessManager.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return {systemProxyFor(query.url())}; }
};

} // namespace tn
