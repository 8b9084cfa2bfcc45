#pragma once

#include "account/service_http.h"
#include "core/serial_queue.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

namespace tn {

// Prints every request the service client sends to standard output (never to the log file), one block
// per request, on its own serial queue "logQueue" so blocks never interleave:
//   [请求 start]------------------------------
//   URL: …   Method: …   Region: …   [Headers: …]   [Body: …]
//   [请求 end]--------------------------------
// Secrets stay out: the Authorization value keeps only its scheme ("Bearer ***"), cookies are masked,
// token members of the body are masked, and a URL's query (a presigned link's signature) is not shown.
class NetworkEventLogger final : public RequestMonitor {
public:
    using Sink = std::function<void(const QByteArray& block)>;

    // The default sink writes to standard output.
    explicit NetworkEventLogger(Sink sink = {});
    ~NetworkEventLogger() override;

    // The logger shared by every service client of the process.
    static std::shared_ptr<NetworkEventLogger> shared();

    void requestStarted(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body) override;
    // Waits until every block queued so far has been printed.
    void drain() { queue_.drain(); }
    // The application quits: prints every block queued, then ends the queue's thread; a request seen later
    // is printed on the caller's thread.
    void stop() { queue_.finish(); }

    // The lines of one block, already redacted.
    static QStringList formatRequest(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body);

private:
    Sink sink_;
    SerialQueue queue_{"logQueue"};
};

} // namespace tn
