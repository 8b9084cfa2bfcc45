/*
 * Formats one redacted text block per request the service client sends, and hands it to a sink on
 * a serial queue so blocks print whole and in order. The block is built on the queue from copies
 * of the request, method and body, so the sender never waits. shared() creates one process-wide
 * instance and registers its stop with the shutdown list. After stop, blocks are printed on the
 * caller's thread.
 */
#include "account/network_event_logger.h"

#include "account/redaction.h"
#include "account/service_headers.h"
#include "core/app_logger.h"
#include "core/shutdown_list.h"

#include <QStringDecoder>

namespace tn {

NetworkEventLogger::NetworkEventLogger(Sink sink)
    : sink_(std::move(sink))
{
    // An empty sink is replaced so requestStarted can always call sink_.
    if (!sink_) {
        // Within the application log's bound on standard output.
        sink_ = [](const QByteArray& block) { AppLogger::shared().printToStdout(block); };
    }
}

NetworkEventLogger::~NetworkEventLogger() = default;

std::shared_ptr<NetworkEventLogger> NetworkEventLogger::shared()
{
    // Both statics are initialised once, so the shutdown entry is registered only for the first
    // call.
    static auto logger = std::make_shared<NetworkEventLogger>();
    static ShutdownList::Entry atQuit([] { logger->stop(); });
    return logger;
}

QStringList NetworkEventLogger::formatRequest(const QNetworkRequest& request, const QByteArray& method,
                                              const QByteArray& body)
{
    QStringList lines;
    lines << QStringLiteral("[请求 start]------------------------------");
    const QUrl url = request.url();
    // The query is dropped, and an empty URL prints as "nil".
    lines << QStringLiteral("URL: ") + (url.isEmpty() ? QStringLiteral("nil") : Redaction::urlWithoutQuery(url));
    lines << QStringLiteral("Method: ") + (method.isEmpty() ? QStringLiteral("nil") : QString::fromLatin1(method));
    // The Region line is always written; a missing header gives an empty value.
    lines << QStringLiteral("Region: ") + QString::fromUtf8(request.rawHeader(ServiceHeaders::Region));
    const QList<QByteArray> names = request.rawHeaderList();
    if (!names.isEmpty()) {
        QStringList fields;
        for (const QByteArray& name : names) {
            // Each value passes through Redaction::headerValue together with its header name,
            // which decides how it is masked.
            fields << QString::fromLatin1(name) + QStringLiteral(": ")
                          + Redaction::headerValue(name, QString::fromUtf8(request.rawHeader(name)));
        }
        lines << QStringLiteral("Headers: ") + fields.join(QStringLiteral("; "));
    }
    if (!body.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(body);
        // A body that is not valid UTF-8 is left out of the block entirely.
        if (!decoder.hasError()) {
            lines << QStringLiteral("Body: ") + Redaction::tokenFields(text);
        }
    }
    lines << QStringLiteral("[请求 end]--------------------------------");
    return lines;
}

void NetworkEventLogger::requestStarted(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body)
{
    // Copies go to the queue; the sender never waits for the terminal.
    const std::function<void()> print = [this, request, method, body] {
        const QStringList lines = formatRequest(request, method, body);
        sink_((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    };
    // async refuses work once the queue is stopped.
    if (!queue_.async(print)) {
        // Stopped: once the blocks queued before are printed, this one is printed here.
        queue_.finish();
        print();
    }
}

} // namespace tn
