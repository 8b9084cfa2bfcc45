/*
 * Sends a file segment as one HTTP/1.1 PUT on its own socket and reads the answer back.
 * RawHttpTarget::parse turns the URL into connection details and raw request bytes, and
 * requestHead builds the head from them. start() connects, and onConnected writes the head. pump()
 * then streams the file in chunks, driven by bytesWritten. HttpResponseParser is fed from
 * readyRead until the answer is complete. Every ending (answer, error, time-out, lost address,
 * short read) passes through finish(), whose stop() lets only the first one through, and the
 * completion is queued.
 */
#include "net/raw_http_put.h"

#include "core/notification_names.h"
#include "net/network_monitor.h"
#include "net/system_proxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace tn {

namespace {

// Cap on the status line plus headers of one answer, counted per answer (a 1xx answer resets the
// count).
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Whether a header name has only HTTP token characters and is not empty; anything else is refused
// before it reaches the wire.
bool isToken(const QByteArray& name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A value with CR, LF or NUL could end its header line and start another, so such values are
// refused.
bool isFieldValue(const QByteArray& value)
{
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

// The system's proxy for the URL, as the service client uses it (a CONNECT tunnel for https); never one
// for loopback.
QNetworkProxy proxyFor(const QByteArray& url, const QString& host)
{
    // Loopback never goes through a proxy, even when the system names one for it.
    if (isLoopbackHost(host)) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return systemProxyFor(QUrl::fromEncoded(url, QUrl::StrictMode));
}

AppError transportError(int code, const QString& description)
{
    return AppError::make(QStringLiteral("HTTPClient"), code, description);
}

} // namespace

// ---- RawHttpTarget ----

AppError RawHttpTarget::badUrlError()
{
    return AppError::make(QStringLiteral("URL"), -1000, QStringLiteral("无效的 URL"));
}

Result<RawHttpTarget> RawHttpTarget::parse(const QByteArray& url)
{
    // Control bytes, blanks and non-ASCII bytes are refused outright, so the bytes copied into the
    // request line cannot split it.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return badUrlError();
        }
    }
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return badUrlError();
    }
    const qsizetype authorityStart = url.indexOf("://");
    if (authorityStart < 0) {
        return badUrlError();
    }
    qsizetype authorityEnd = url.size();
    // The authority ends at the first '/', '?' or '#' after "://", whichever comes earliest.
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = url.indexOf(stop, authorityStart + 3);
        if (at >= 0 && at < authorityEnd) {
            authorityEnd = at;
        }
    }
    QByteArray authority = url.mid(authorityStart + 3, authorityEnd - authorityStart - 3);
    // User info is dropped from the Host header; lastIndexOf keeps only what follows the final
    // '@'.
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0) {
        authority = authority.mid(at + 1);
    }
    QByteArray target = url.mid(authorityEnd);
    // The fragment is never sent.
    if (const qsizetype hash = target.indexOf('#'); hash >= 0) {
        target.truncate(hash);
    }
    if (!target.startsWith('/')) {
        target.prepend('/');
    }
    RawHttpTarget out;
    out.tls = scheme == QLatin1String("https");
    out.host = parsed.host();
    // QUrl gives -1 when no port is written, so the scheme's default is used instead.
    out.port = static_cast<quint16>(parsed.port(out.tls ? 443 : 80));
    out.hostHeader = authority;
    out.requestTarget = target;
    return out;
}

// ---- HttpResponseParser ----

HttpResponseParser::HttpResponseParser(qint64 maxBody)
    : maxBody_(maxBody)
{
}

// Failed is sticky: every later feed() returns Error without looking at the data.
HttpResponseParser::State HttpResponseParser::fail(const QString& why)
{
    phase_ = Phase::Failed;
    error_ = why;
    return State::Error;
}

bool HttpResponseParser::takeBodyBytes()
{
    // Every byte of the body is consumed, but keep() stores only up to maxBody_. With a 64 KiB
    // limit and a 100 KiB body, the first 64 KiB are kept and the rest is dropped.
    const qint64 take = std::min<qint64>(remaining_, buffer_.size());
    keep(buffer_.left(take));
    buffer_.remove(0, take);
    remaining_ -= take;
    return remaining_ == 0;
}

// Lines end at LF, and one trailing CR is removed, so both CRLF and bare LF are accepted. Returns
// false and leaves the buffer untouched until a whole line is in.
bool HttpResponseParser::takeLine(QByteArray& line)
{
    const qsizetype lf = buffer_.indexOf('\n');
    if (lf < 0) {
        return false;
    }
    line = buffer_.left(lf);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    buffer_.remove(0, lf + 1);
    return true;
}

void HttpResponseParser::keep(const QByteArray& bytes)
{
    const qint64 room = maxBody_ - body_.size();
    if (room > 0) {
        body_ += bytes.left(room);
    }
}

// Framing is chosen in this order: 204 and 304 have no body, then chunked wins over
// Content-Length, then the first Content-Length header is used, and otherwise the body runs until
// the connection closes. Returns false only for a Content-Length that is not a non-negative
// number.
bool HttpResponseParser::beginBody()
{
    if (status_ == 204 || status_ == 304) {
        phase_ = Phase::Done;
        return true;
    }
    for (const auto& [name, value] : headers_) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked")) {
            phase_ = Phase::ChunkSize;
            return true;
        }
    }
    for (const auto& [name, value] : headers_) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok);
            if (!ok || length < 0) {
                return false;
            }
            remaining_ = length;
            phase_ = length == 0 ? Phase::Done : Phase::FixedBody;
            return true;
        }
    }
    phase_ = Phase::UntilClose;
    return true;
}

HttpResponseParser::State HttpResponseParser::feed(const QByteArray& data)
{
    if (phase_ == Phase::Failed) {
        return State::Error;
    }
    if (phase_ == Phase::Done) {
        return State::Done;
    }
    // Bytes arriving after the answer has ended are ignored, because the Done check above returns
    // first.
    buffer_ += data;
    return step();
}

HttpResponseParser::State HttpResponseParser::step()
{
    QByteArray line;
    // Each phase either consumes what it can and moves on (continue), or stops with NeedMore while
    // its input is still incomplete.
    for (;;) {
        switch (phase_) {
        case Phase::Head: {
            const qsizetype before = buffer_.size();
            if (!takeLine(line)) {
                // A partial line still counts toward the cap, so a server that never sends a
                // newline cannot make the buffer grow without limit.
                if (headBytes_ + buffer_.size() > kMaxHeadBytes) {
                    return fail(QStringLiteral("应答头过长"));
                }
                return State::NeedMore;
            }
            headBytes_ += before - buffer_.size();
            if (headBytes_ > kMaxHeadBytes) {
                return fail(QStringLiteral("应答头过长"));
            }
            if (!statusSeen_) {
                // "HTTP/1.1 200 OK"
                const QList<QByteArray> parts = line.split(' ');
                bool ok = false;
                const int status = parts.value(1).toInt(&ok);
                // Only "HTTP/1.x" with a three-digit-range status in its second field is accepted.
                // The reason phrase is not checked.
                if (!line.startsWith("HTTP/1.") || parts.size() < 2 || !ok || status < 100 || status > 999) {
                    return fail(QStringLiteral("无效的 HTTP 应答"));
                }
                status_ = status;
                statusSeen_ = true;
                // Headers from an earlier 1xx answer are dropped when the next status line
                // arrives.
                headers_.clear();
                continue;
            }
            if (!line.isEmpty()) {
                const qsizetype colon = line.indexOf(':');
                // A header line with no colon, or with an empty name (colon at position 0), breaks
                // the answer.
                if (colon <= 0) {
                    return fail(QStringLiteral("无效的 HTTP 应答头"));
                }
                headers_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                continue;
            }
            if (status_ >= 100 && status_ < 200) {
                // An interim answer (100 Continue): the real one follows.
                statusSeen_ = false;
                headBytes_ = 0;
                continue;
            }
            if (!beginBody()) {
                return fail(QStringLiteral("无效的 Content-Length"));
            }
            continue;
        }
        case Phase::FixedBody: {
            if (!takeBodyBytes()) {
                return State::NeedMore;
            }
            phase_ = Phase::Done;
            continue;
        }
        case Phase::ChunkSize: {
            if (!takeLine(line)) {
                // A chunk-size line longer than 1024 bytes without a newline is treated as broken
                // framing.
                return buffer_.size() > 1024 ? fail(QStringLiteral("无效的分块编码")) : State::NeedMore;
            }
            const qsizetype semi = line.indexOf(';');
            bool ok = false;
            // The size is hexadecimal, and chunk extensions after ';' are ignored. Example:
            // "1a;x=y" gives 26 bytes.
            const qint64 size = (semi < 0 ? line : line.left(semi)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                return fail(QStringLiteral("无效的分块编码"));
            }
            remaining_ = size;
            phase_ = size == 0 ? Phase::Trailers : Phase::ChunkData;
            continue;
        }
        case Phase::ChunkData: {
            if (!takeBodyBytes()) {
                return State::NeedMore;
            }
            phase_ = Phase::ChunkEnd;
            continue;
        }
        case Phase::ChunkEnd:
            if (!takeLine(line)) {
                return State::NeedMore;
            }
            // The CRLF that closes each chunk's data must be an empty line. Any extra data there
            // means the chunk sizes were wrong.
            if (!line.isEmpty()) {
                return fail(QStringLiteral("无效的分块编码"));
            }
            phase_ = Phase::ChunkSize;
            continue;
        // Trailer fields are read and discarded until the empty line that ends the answer.
        case Phase::Trailers:
            if (!takeLine(line)) {
                return buffer_.size() > kMaxHeadBytes ? fail(QStringLiteral("应答头过长")) : State::NeedMore;
            }
            if (line.isEmpty()) {
                phase_ = Phase::Done;
            }
            continue;
        case Phase::UntilClose:
            // This body has no length, so only finish() (the connection closing) can complete it.
            keep(buffer_);
            buffer_.clear();
            return State::NeedMore;
        case Phase::Done:
            return State::Done;
        case Phase::Failed:
            return State::Error;
        }
    }
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (phase_ == Phase::UntilClose) {
        phase_ = Phase::Done;
        return State::Done;
    }
    if (phase_ == Phase::Done) {
        return State::Done;
    }
    if (phase_ == Phase::Failed) {
        return State::Error;
    }
    // Any other phase means the head, a fixed-length body or a chunked body was cut short.
    return fail(QStringLiteral("连接在应答完整前关闭"));
}

// ---- RawHttpPut ----

std::optional<QByteArray> RawHttpPut::Response::header(const QByteArray& name) const
{
    // Returns the first header with a matching name, in any letter case.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

RawHttpPut::RawHttpPut(Config config, QObject* parent)
    : QObject(parent)
    , config_(config)
    , parser_(config.maxResponseBody)
{
    // Single-shot, and restarted by touch() on each connect, read and write, so it measures idle
    // time rather than total time.
    inactivity_.setSingleShot(true);
    connect(&inactivity_, &QTimer::timeout, this, [this] { fail(transportError(-1001, QStringLiteral("请求超时"))); });
}

RawHttpPut::~RawHttpPut()
{
    // Destroying the object ends the request without calling the completion.
    abort();
}

Result<QByteArray> RawHttpPut::requestHead(const RawHttpTarget& target, const RawHeaderList& headers, qint64 length)
{
    // The Host header always comes first, using the URL's own authority bytes.
    QByteArray head = "PUT " + target.requestTarget + " HTTP/1.1\r\nHost: " + target.hostHeader + "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || !isFieldValue(value)) {
            return transportError(-1, QStringLiteral("无效的请求头：") + QString::fromLatin1(name.left(64)));
        }
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding") {
            continue; // framing and routing belong to the client
        }
        hasContentType = hasContentType || lower == "content-type";
        head += name + ": " + value + "\r\n";
    }
    if (!hasContentType) {
        // An empty Content-Type header is sent when the caller names none.
        head += "Content-Type:\r\n";
    }
    // Connection: close is what lets an answer with no length end at the connection's close, and
    // the socket is never reused.
    head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    return head;
}

void RawHttpPut::start(Request request, Completion done)
{
    // The completion is stored first, so even the early failures below reach it.
    done_ = std::move(done);
    const auto target = RawHttpTarget::parse(request.url);
    if (!target) {
        fail(target.error());
        return;
    }
    auto head = requestHead(target.value(), request.headers, request.length);
    if (!head) {
        fail(head.error());
        return;
    }
    head_ = head.value();

    file_ = std::move(request.file);
    if (!file_) {
        fail(AppError::make(QStringLiteral("File"), -1, QStringLiteral("没有可发送的文件")));
        return;
    }
    // A negative segment is refused before the clamp, whose bounds it would invert.
    const bool validSegment = request.offset >= 0 && request.length >= 0;
    // With a file of 1000 bytes, offset 900 and length 200, available is 100. That is a short read
    // with bytesRead 100, and no connection is made. An offset past the end clamps to 0.
    const qint64 available = validSegment ? std::clamp<qint64>(file_->size() - request.offset, 0, request.length) : 0;
    if (!validSegment || available < request.length) {
        Response r;
        r.shortRead = true;
        r.bytesRead = available;
        finish(std::move(r));
        return;
    }
    position_ = request.offset;
    remaining_ = request.length;

    // For https, onConnected waits for the encrypted signal, so the head is written only after the
    // TLS handshake.
    if (target->tls) {
        auto* ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, &RawHttpPut::onConnected);
        socket_ = ssl;
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, &RawHttpPut::onConnected);
    }
    socket_->setProxy(proxyFor(request.url, target->host));
    // Each drain of the socket's buffer resets the idle timer and refills the buffer from the
    // file.
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        touch();
        pump();
    });
    connect(socket_, &QTcpSocket::readyRead, this, &RawHttpPut::onReadyRead);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &RawHttpPut::onSocketError);
    // A disconnect is handled like an error. onSocketError decides from the parser whether the
    // answer was complete.
    connect(socket_, &QTcpSocket::disconnected, this, &RawHttpPut::onSocketError);
    // Posted on the main thread, which this object lives on.
    networkObserver_ = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::NetworkMonitorDidChange), nullptr, NotificationCenter::Delivery::Posting,
        [this](const Notification& notification) { onNetworkChange(notification); });
    touch();
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_)) {
        ssl->connectToHostEncrypted(target->host, target->port);
    } else {
        socket_->connectToHost(target->host, target->port);
    }
}

void RawHttpPut::touch()
{
    // Restarts the idle timer with the configured inactivity timeout.
    inactivity_.start(toInt(config_.inactivityTimeout));
}

void RawHttpPut::onNetworkChange(const Notification& notification)
{
    if (finished_ || !socket_ || !notification.sender) {
        return;
    }
    // Loopback always stays; a socket not yet connected has no address to lose; without a snapshot
    // there is nothing to go by and the time-out stays in charge. The snapshot lists IPv4 only.
    const QHostAddress local = socket_->localAddress();
    bool isIPv4 = false;
    const QHostAddress v4(local.toIPv4Address(&isIPv4));
    if (!isIPv4 || v4.isLoopback()) {
        return;
    }
    // The poster of this notification is taken to be the NetworkMonitor, and its newest snapshot
    // is read.
    const auto snapshot = static_cast<const NetworkMonitor*>(notification.sender)->lastSnapshot();
    const QString text = v4.toString();
    // The request fails only when the snapshot exists and no longer holds the socket's local
    // address.
    if (!snapshot || std::any_of(snapshot->ipv4Addresses.begin(), snapshot->ipv4Addresses.end(),
                                 [&](const PathInfo::IPv4Address& held) { return held.address == text; })) {
        return;
    }
    fail(NetworkMonitor::localAddressGoneError(text));
}

void RawHttpPut::onConnected()
{
    touch();
    // The head goes first, then pump() queues the body behind it.
    socket_->write(head_);
    pump();
}

void RawHttpPut::pump()
{
    // Back-pressure: a new chunk is read only while the socket's own buffer holds less than
    // writeHighWater. With 128 KiB for both settings, about one chunk waits at a time, and the
    // next read comes on bytesWritten.
    while (!finished_ && remaining_ > 0 && socket_->bytesToWrite() < config_.writeHighWater) {
        const qint64 want = std::min(remaining_, config_.chunkBytes);
        const Result<QByteArray> chunk = file_->read(position_, want);
        if (!chunk) {
            fail(AppError::make(QStringLiteral("File"), chunk.error().code, chunk.error().description));
            return;
        }
        if (chunk->size() != want) {
            // The file shrank after the size check.
            Response r;
            r.shortRead = true;
            // bytesRead counts the bytes of the partial chunk as well as the earlier full chunks.
            r.bytesRead = bytesRead_ + chunk->size();
            finish(std::move(r));
            return;
        }
        bytesRead_ += want;
        position_ += want;
        remaining_ -= want;
        socket_->write(chunk.value());
    }
    // Once the whole segment is queued, the file is released, while the socket stays open for the
    // answer.
    if (remaining_ == 0) {
        file_.reset();
    }
}

void RawHttpPut::onReadyRead()
{
    touch();
    switch (parser_.feed(socket_->readAll())) {
    case HttpResponseParser::State::NeedMore:
        return;
    case HttpResponseParser::State::Error:
        fail(transportError(-1011, parser_.error()));
        return;
    case HttpResponseParser::State::Done:
        // The server may answer (a refusal) before the whole body is sent: its answer stands.
        finishWithAnswer();
        return;
    }
}

void RawHttpPut::onSocketError()
{
    if (finished_) {
        return;
    }
    const QAbstractSocket::SocketError error = socket_->error();
    // Data that arrived before the error is parsed first, since it may already hold a complete
    // answer.
    if (socket_->bytesAvailable() > 0) {
        onReadyRead();
        if (finished_) {
            return;
        }
    }
    // A close can complete an answer whose body runs until the connection ends; parser_.finish()
    // turns a cut-short answer into Error.
    if (error == QAbstractSocket::RemoteHostClosedError || socket_->state() == QAbstractSocket::UnconnectedState) {
        if (parser_.finish() == HttpResponseParser::State::Done) {
            finishWithAnswer();
            return;
        }
    }
    // A no-route failure gets the monitor's network-unreachable error instead of a code from the
    // switch below.
    if (error == QAbstractSocket::NetworkError && NetworkMonitor::isNoRouteText(socket_->errorString())) {
        fail(NetworkMonitor::networkUnreachableError(socket_->errorString()));
        return;
    }
    // Socket errors become transport codes: host not found -1003, refused -1004, time-out -1001,
    // TLS failures -1200, and anything else -1005.
    int code = -1005; // the connection was lost
    switch (error) {
    case QAbstractSocket::HostNotFoundError: code = -1003; break;
    case QAbstractSocket::ConnectionRefusedError: code = -1004; break;
    case QAbstractSocket::SocketTimeoutError: code = -1001; break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: code = -1200; break;
    default: break;
    }
    fail(transportError(code, socket_->errorString()));
}

void RawHttpPut::finishWithAnswer()
{
    Response r;
    r.status = parser_.status();
    r.headers = parser_.headers();
    r.body = parser_.body();
    // Counts the file bytes read and queued, not the bytes the server acknowledged.
    r.bytesRead = bytesRead_;
    finish(std::move(r));
}

void RawHttpPut::fail(AppError error)
{
    Response r;
    r.error = std::move(error);
    r.bytesRead = bytesRead_;
    finish(std::move(r));
}

void RawHttpPut::finish(Response response)
{
    // Only the first ending gets past stop(); later ones return here unreported.
    if (!stop()) {
        return;
    }
    // Queued: the completion never runs inside a socket signal, and the owner may deleteLater() this
    // object from it.
    QMetaObject::invokeMethod(
        this,
        [this, response = std::move(response)] {
            // done_ is moved out and cleared before the call, so the completion runs at most once.
            // An abort() made before this queued call runs has already cleared done_, so nothing
            // runs.
            if (auto done = std::move(done_)) {
                done_ = nullptr;
                done(response);
            }
        },
        Qt::QueuedConnection);
}

void RawHttpPut::abort()
{
    // Clearing done_ before stop() also cancels a completion that finish() has already queued.
    done_ = nullptr;
    stop();
}

bool RawHttpPut::stop()
{
    if (finished_) {
        return false;
    }
    finished_ = true;
    inactivity_.stop();
    networkObserver_ = {};
    // The socket's signals are disconnected before abort(), so the disconnect that abort() causes
    // cannot re-enter onSocketError. The socket is a child of this object and is freed with it.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    file_.reset();
    return true;
}

} // namespace tn
