#pragma once

#include "core/app_error.h"
#include "core/durations.h"
#include "core/notification_center.h"
#include "core/opened_file.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace tn {

using RawHeaderList = QList<QPair<QByteArray, QByteArray>>;

// Where a URL's request goes: the connection (scheme, host, port) and the exact bytes of the request
// target and Host header, taken from the URL text as it stands (no re-encoding, no path clean-up).
struct RawHttpTarget {
    bool tls = false;
    QString host;           // for connecting (an IPv6 literal without brackets)
    quint16 port = 0;
    QByteArray hostHeader;  // the URL's authority without user info
    QByteArray requestTarget; // path and query as written; "/" when the URL has no path

    // A valid absolute http or https URL of printable ASCII without blanks, else the bad-URL error
    // (domain "URL", −1000, "无效的 URL").
    static Result<RawHttpTarget> parse(const QByteArray& url);
    static AppError badUrlError();
};

// Reads one HTTP/1.1 answer incrementally: status line, headers, then a body framed by Content-Length,
// chunked encoding, or the end of the connection. 1xx interim answers are skipped. The body is kept up
// to a limit; the rest is read and dropped.
class HttpResponseParser {
public:
    enum class State { NeedMore, Done, Error };

    explicit HttpResponseParser(qint64 maxBody = 64 * 1024);

    State feed(const QByteArray& data);
    // The connection ended: a body that runs to the end of the connection is complete now.
    State finish();

    int status() const { return status_; }
    const RawHeaderList& headers() const { return headers_; }
    const QByteArray& body() const { return body_; }
    const QString& error() const { return error_; }

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done, Failed };
    State step();
    State fail(const QString& why);
    bool takeLine(QByteArray& line);
    void keep(const QByteArray& bytes);
    // Takes what is buffered of the current body or chunk; true once all of it is in.
    bool takeBodyBytes();
    bool beginBody();

    qint64 maxBody_;
    QByteArray buffer_;
    Phase phase_ = Phase::Head;
    bool statusSeen_ = false;
    qint64 headBytes_ = 0;
    qint64 remaining_ = 0;
    int status_ = -1;
    RawHeaderList headers_;
    QByteArray body_;
    QString error_;
};

struct RawHttpPutConfig {
    Ms inactivityTimeout{60000};       // no bytes either way for this long ends the request
    qint64 maxResponseBody = 64 * 1024;
    // File bytes read per step, and how much may wait in the socket's own buffer before the next read.
    // Small is fast: the kernel's send buffer does the buffering, and a large Qt-side queue made loopback
    // uploads several times slower (bench-upload).
    qint64 chunkBytes = 128 * 1024;
    qint64 writeHighWater = 128 * 1024;
};

// One HTTP/1.1 PUT of a file segment, sent over its own connection exactly as given: the request target
// is the URL's own bytes, the headers go out unchanged (Host, Content-Length, Connection and
// Transfer-Encoding excepted: the client owns those), an empty "Content-Type" is sent when the headers
// name none, and nothing else is added. The body is streamed from the open file by positioned reads (its
// name is never opened), so memory stays bounded whatever the segment's size. https keeps the system's certificate verification; the system's proxy
// (http_proxy and friends) is used as the service client uses it, never for loopback.
// A network change that takes away the connection's local address ends the request at once with the
// network monitor's local-address-gone error: nothing written into that connection would arrive. A
// connection that finds no route to its host ends with the monitor's network-unreachable error.
//
// Lives on the calling thread; the completion runs once, queued, unless abort() comes first. Release the
// object with deleteLater().
class RawHttpPut : public QObject {
    Q_OBJECT
public:
    using Config = RawHttpPutConfig;

    struct Request {
        QByteArray url;
        RawHeaderList headers;
        FileHandle file;
        qint64 offset = 0;
        qint64 length = 0;
    };

    struct Response {
        // No usable answer: bad URL, file error, connection failure, TLS failure, time-out, broken answer.
        std::optional<AppError> error;
        // The file segment held fewer bytes than asked for (nothing was answered then).
        bool shortRead = false;
        qint64 bytesRead = 0;
        int status = -1;
        RawHeaderList headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const; // any letter case
    };
    using Completion = std::function<void(const Response&)>;

    explicit RawHttpPut(Config config = {}, QObject* parent = nullptr);
    ~RawHttpPut() override;

    void start(Request request, Completion done);
    // Stops at once; the completion is not called.
    void abort();

    // The request head as it is written, for the given target, headers and body length.
    static Result<QByteArray> requestHead(const RawHttpTarget& target, const RawHeaderList& headers, qint64 length);

private:
    void onConnected();
    void pump();
    void onReadyRead();
    void onSocketError();
    void finish(Response response);
    bool stop(); // closes the socket and lets the file go; false when already finished
    void finishWithAnswer(); // the parsed answer as the outcome
    void fail(AppError error);
    void touch();
    void onNetworkChange(const Notification& notification);

    Config config_;
    Completion done_;
    QTcpSocket* socket_ = nullptr;
    FileHandle file_;
    qint64 position_ = 0; // the file offset of the next body byte
    QTimer inactivity_;
    ObserverToken networkObserver_;
    HttpResponseParser parser_;
    QByteArray head_;
    qint64 remaining_ = 0;
    qint64 bytesRead_ = 0;
    bool finished_ = false;
};

} // namespace tn
