#pragma once

#include "core/app_error.h"
#include "core/durations.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>

#include <functional>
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
    // A request that receives nothing for this long fails (Qt has no time-out by default).
    Ms transferTimeout{60000};
};

// The one HTTP layer of the service client: a QNetworkAccessManager on the calling (main) thread, with a
// transfer time-out on every request, monitors that see each request, and answers delivered on the main
// thread only while the caller's context object lives.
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

    QNetworkAccessManager& manager() { return *manager_; }
    const Config& config() const { return config_; }

private:
    Config config_;
    QNetworkAccessManager* manager_;
    std::vector<std::shared_ptr<RequestMonitor>> monitors_;
};

} // namespace tn
