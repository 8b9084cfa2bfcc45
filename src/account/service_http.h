#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "core/notification_center.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tn {

// Sees every request the HTTP layer sends, just before it leaves (the request logger is one).
// Called on the sending thread; implementations must not block.
class RequestMonitor {
public:
    virtual ~RequestMonitor() = default;
    virtual void requestStarted(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body) = 0;
};

// What came back for one request.
struct HttpResponse {
    // Set when there is no usable HTTP answer: no connection, time-out, TLS failure, cancellation.
    std::optional<AppError> transportError;
    bool hasResponse = false;
    int status = -1; // -1 without response
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Response header value by name, without regard to letter case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // "[name: value, …]" for log lines; cookie and authorization values masked.
    QString headersDescription() const;
};

struct ServiceHttpConfig {
    // The whole exchange, from sending to the last byte of the answer, must end within this: a service
    // that drips its answer cannot hold a call (nor, six of them, every later call).
    Ms transferTimeout{60000};
    // A longer answer fails the call as soon as its size shows.
    qint64 maxBodyBytes = 8 * 1024 * 1024;
};

// The one HTTP layer of the service client: a QNetworkAccessManager on the calling (main) thread, with one
// deadline for every exchange and a cap on its answer, monitors that see each request, and answers
// delivered on the main thread only while the caller's context object lives. A redirect is followed only
// within the request's own origin: requests carry the access token, which no other origin may see.
// After a network change (the network monitor's count of them moved) no request goes out on a connection
// kept alive from before it, whose local address may be gone: the next request gets a new manager, while
// those under way end on the old one, which goes once they have. A change that takes away an IPv4
// address ends the requests under way at once with the network monitor's local-address-gone error: their
// connections may go out from it, and nothing written into them would arrive (a reply does not tell its
// local address, so each of them is taken as one of those). A request that finds no route to its host
// ends with the network monitor's network-unreachable error.
class ServiceHttp : public QObject {
    Q_OBJECT
public:
    using Config = ServiceHttpConfig;

    explicit ServiceHttp(Config config = {}, QObject* parent = nullptr);
    ~ServiceHttp() override;

    void addMonitor(std::shared_ptr<RequestMonitor> monitor);

    using Completion = std::function<void(const HttpResponse&)>;
    // Sends the request; `done` runs once, on this object's thread, unless `context` is gone by then.
    void send(QNetworkRequest request, const QByteArray& method, const QByteArray& body, QObject* context,
              Completion done);

    // The manager for a request sent now.
    QNetworkAccessManager& manager();
    const Config& config() const { return config_; }

    // Same scheme, host and port (default ports filled in).
    static bool isSameOrigin(const QUrl& a, const QUrl& b);

signals:
    // An HTTP answer came back, of any status and for any caller (also one whose context is gone):
    // the service is reachable.
    void answered();

private:
    QNetworkAccessManager* makeManager();
    void onNetworkChange(const Notification& notification);

    Config config_;
    QNetworkAccessManager* manager_;
    quint64 networkChanges_; // the network monitor's count when manager_ was made
    std::vector<std::shared_ptr<RequestMonitor>> monitors_;
    // Each request under way: the network monitor's count of changes when it was sent, and how it is
    // ended from this side.
    std::map<QNetworkReply*, std::pair<quint64, std::function<void(AppError)>>> underWay_;
    ObserverToken networkObserver_;
};

} // namespace tn
