/*
 * Picks the proxy the system gives for a URL, keeping only HTTP or SOCKS5 entries, and never uses
 * one for localhost or loopback addresses.
 */
#include "net/system_proxy.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

namespace tn {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QNetworkProxy systemProxyFor(const QUrl& url)
{
    if (!isLoopbackHost(url.host())) {
        // Returns the first HTTP or SOCKS5 proxy in the system's list. Other proxy types are
        // skipped, and reaching a no-proxy entry stops the search.
        for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
            if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy) {
                return proxy;
            }
            if (proxy.type() == QNetworkProxy::NoProxy) {
                break;
            }
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace tn
