#include "lan/web_socket_server_service.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/process_limits.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "core/token_bucket.h"
#include "lan/connection_limits.h"
#include "lan/lan_envelopes.h"
#include "lan/lan_inbound.h"
#include "lan/lan_outbound.h"
#include "lan/log_categories.h"
#include "lan/mime_types.h"
#include "lan/phone_link.h"
#include "platform/host_info.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace tn {

namespace {

const QString kBindHost = QStringLiteral("0.0.0.0");
constexpr qsizetype kMaxRequestHead = 8192;
// What the server's own control frames take on the wire: an empty ping, a close with a code and no reason.
constexpr qint64 kPingBytes = 2;
constexpr qint64 kCloseBytes = 4;

// The bytes a binary message takes on the wire as the server sends it: unmasked frames of at most
// frameSize payload bytes each, at least one.
qint64 wireBytes(qint64 payload, qint64 frameSize)
{
    auto header = [](qint64 n) { return n < 126 ? 2 : (n <= 0xFFFF ? 4 : 10); };
    if (payload <= 0) {
        return 2;
    }
    qint64 total = 0;
    for (qint64 left = payload; left > 0;) {
        const qint64 n = std::min(left, frameSize);
        total += header(n) + n;
        left -= n;
    }
    return total;
}

// Raised once per process, before the first server listens.
void raiseOpenFileLimitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const auto limit = raiseOpenFileLimit(); limit && limit->after != limit->before) {
            logInfo(LogCategory::Main, QStringLiteral("打开文件数上限：%1 -> %2").arg(limit->before).arg(limit->after));
        }
    });
}

// The parts of an HTTP request head that decide whether the upgrade may go on.
struct RequestHead {
    QByteArray path;
    bool hasWebOrigin = false;
};

RequestHead parseRequestHead(const QByteArray& head)
{
    RequestHead out;
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) {
        return out;
    }
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    if (requestLine.size() >= 2) {
        QByteArray target = requestLine.at(1);
        const qsizetype query = target.indexOf('?');
        out.path = query >= 0 ? target.left(query) : target;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "origin" || name == "sec-websocket-origin") {
            out.hasWebOrigin = true;
        }
    }
    return out;
}

} // namespace

struct WebSocketServerService::Impl final : LanTransport, std::enable_shared_from_this<Impl> {
    struct Client {
        Client(TokenBucket messageLimit, TokenBucket autoReplyLimit)
            : messages(messageLimit)
            , autoReplies(autoReplyLimit)
        {
        }

        QWebSocket* socket = nullptr;
        QPointer<QTcpSocket> tcp; // the socket under the WebSocket, owned by it
        QString host;             // the peer's address
        QString address;          // host:port, as log lines and callbacks show it
        QTimer* watchdog = nullptr;
        QTimer* ping = nullptr;
        // Limits: messages and pongs, and the bytes the socket wrote by itself (pongs to pings). Every
        // byte queued on the socket is either the server's own (ownBytes) or such an answer.
        TokenBucket messages;
        TokenBucket autoReplies;
        qint64 writtenBytes = 0;
        qint64 ownBytes = 0;
        qint64 chargedAutoReplyBytes = 0;
        bool closing = false; // replaced or refused, finishing its close
        quint64 closingOrder = 0;
        bool dropped = false; // went past a limit
        // Replaced while the COMPLETE frame of this transfer awaited its acknowledgement from it.
        QString keptTransfer;
    };
    // A TCP connection before its upgrade.
    struct PendingSocket {
        QTcpSocket* socket = nullptr;
        QString host;
        QMetaObject::Connection deleteOnDisconnect;
    };

    Impl(Callbacks cb, LanPhoneLink& link, LanServerConfig cfg)
        : callbacks(std::move(cb))
        , config(cfg)
        , phoneLink(link)
        , pendingLimits(cfg.maxPendingPerAddress, cfg.maxPendingTotal)
        , cooldown(cfg.abuseCooldown)
    {
        outbound = std::make_shared<LanOutbound>(
            *this, LanOutboundConfig{config.chunkSize, config.filePacing, config.ackTimeout, config.chunkReadHook});
        loop = new QObject;
        loop->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("tarnovelle.ws"));
        thread.start();
    }

    // ---- main thread -------------------------------------------------------------------------

    // Runs fn on the main thread while the server still exists.
    void toMain(std::function<void(Impl&)> fn)
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        MainThread::post([weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) {
                fn(*self);
            }
        });
    }

    // Nothing reaches the server's thread once it is shut down.
    void onLoop(std::function<void()> fn)
    {
        if (!ended.load()) {
            QMetaObject::invokeMethod(loop, std::move(fn), Qt::AutoConnection);
        }
    }

    void installPhoneLink()
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        phoneLink.install(
            [weak](const QString& text, PhoneLink::Completion completion) {
                if (auto self = weak.lock()) {
                    self->outbound->sendText(text, std::move(completion));
                } else if (completion) {
                    MainThread::post([completion = std::move(completion)] { completion(false); });
                }
            },
            [weak](const FileHandle& file, PhoneLink::FileCompletion completion) {
                if (auto self = weak.lock()) {
                    self->outbound->sendFile(file, std::move(completion));
                } else if (completion) {
                    MainThread::post([completion = std::move(completion)] { completion(PhoneLink::FileResult::Failed); });
                }
            });
    }

    // Phone texts waiting for the main thread collapse to the latest: only the last one can end up on
    // the pasteboard, and a flood of them must not queue up.
    void deliverText(const QString& text)
    {
        bool post = false;
        {
            std::lock_guard lock(textMutex);
            post = !pendingText.has_value();
            pendingText = text;
        }
        if (!post) {
            return;
        }
        toMain([](Impl& self) {
            std::optional<QString> latest;
            {
                std::lock_guard lock(self.textMutex);
                latest.swap(self.pendingText);
            }
            if (latest && self.callbacks.onPlainTextReceived) {
                self.callbacks.onPlainTextReceived(*latest);
            }
        });
    }

    // ---- LanTransport (any thread) ---------------------------------------------------------

    bool hasActiveClient() override
    {
        std::lock_guard lock(stateMutex);
        return currentId != 0 && currentOpen;
    }

    void dispatch(Ms delay, std::function<void(const WriteFn&)> guardedSend) override
    {
        quint64 id = 0;
        {
            std::lock_guard lock(stateMutex);
            id = currentOpen ? currentId : 0;
        }
        auto run = [this, id, guardedSend = std::move(guardedSend)] {
            if (!openCurrentSocket(id)) {
                guardedSend(nullptr);
                return;
            }
            guardedSend([this, id](const QByteArray& bytes) { return sendBinary(id, bytes); });
        };
        onLoop([this, delay, run = std::move(run)]() mutable {
            if (delay.count() > 0) {
                QTimer::singleShot(delay, Qt::PreciseTimer, loop, std::move(run));
            } else {
                run();
            }
        });
    }

    void schedule(Ms delay, std::function<void()> fn) override
    {
        onLoop([this, delay, fn = std::move(fn)]() mutable { QTimer::singleShot(delay, loop, std::move(fn)); });
    }

    // ---- server thread -----------------------------------------------------------------------

    // The socket of client id when it is still the current client and open.
    QWebSocket* openCurrentSocket(quint64 id)
    {
        {
            std::lock_guard lock(stateMutex);
            if (id == 0 || id != currentId || !currentOpen) {
                return nullptr;
            }
        }
        auto it = clients.find(id);
        if (it == clients.end() || it->second.dropped || it->second.socket->state() != QAbstractSocket::ConnectedState) {
            return nullptr;
        }
        return it->second.socket;
    }

    // Every message the server writes goes through here, so that its bytes are its own in the count.
    bool sendBinary(quint64 id, const QByteArray& bytes)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.dropped) {
            return false;
        }
        it->second.ownBytes += wireBytes(bytes.size(), config.outgoingFrameSize);
        const bool sent = it->second.socket->sendBinaryMessage(bytes) == bytes.size();
        meter(id);
        return sent;
    }

    void lifecycle(const char* event, int port)
    {
        logInfo(LogCategory::Main, QStringLiteral("%1 生命周期 %2：%3:%4")
                                   .arg(frameworkName(), QLatin1String(event), kBindHost)
                                   .arg(port));
    }

    void ensureServers()
    {
        if (tcp) {
            return;
        }
        tcp = new QTcpServer(loop);
        QObject::connect(tcp, &QTcpServer::newConnection, loop, [this] { onTcpConnection(); });
        QObject::connect(tcp, &QTcpServer::acceptError, loop, [this](QAbstractSocket::SocketError error) { onAcceptError(error); });
        ws = new QWebSocketServer(QStringLiteral("Tarnovelle"), QWebSocketServer::NonSecureMode, loop);
        ws->setHandshakeTimeout(toInt(config.handshakeTimeout));
        QObject::connect(ws, &QWebSocketServer::newConnection, loop, [this] {
            while (ws->hasPendingConnections()) {
                acceptClient(ws->nextPendingConnection());
            }
        });
    }

    void startOnLoop(int port)
    {
        raiseOpenFileLimitOnce();
        ensureServers();
        if (tcp->isListening()) {
            tcp->close();
        }
        lifecycle("willBoot", port);
        if (!tcp->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
            AppError error = tcp->serverError() == QAbstractSocket::AddressInUseError
                                 ? AppError::make(QStringLiteral("NSPOSIXErrorDomain"), EADDRINUSE, tcp->errorString())
                                 : AppError::make(QStringLiteral("QAbstractSocket"), static_cast<int>(tcp->serverError()),
                                                  tcp->errorString());
            const bool inUse = isAddressInUse(error);
            logError(LogCategory::Main, QStringLiteral("主服务启动失败(port=%1, portInUse=%2)：%3")
                                        .arg(port)
                                        .arg(boolText(inUse), error.description));
            lifecycle("shutdown", port);
            toMain([error, inUse](Impl& self) {
                if (self.callbacks.onServerStartFailed) {
                    self.callbacks.onServerStartFailed(error, inUse);
                }
            });
            return;
        }
        const int actual = tcp->serverPort();
        lifecycle("didBoot", actual);
        logInfo(LogCategory::Main, QStringLiteral("主服务启动成功，监听端口：%1").arg(actual));
        toMain([actual](Impl& self) {
            if (self.callbacks.onServerStarted) {
                self.callbacks.onServerStarted(actual);
            }
        });
    }

    // Out of descriptors (or another failure of accept): Qt has paused accepting; it resumes after a
    // pause instead of failing in a loop, and the connection waiting longest makes room.
    void onAcceptError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::SocketResourceError) {
            if (const auto victim = pendingLimits.oldest()) {
                dropPending(*victim);
            }
        }
        if (acceptPaused) {
            return;
        }
        acceptPaused = true;
        tcp->pauseAccepting();
        logWarn(LogCategory::Main, QStringLiteral("接受连接失败：%1，%2 毫秒后再接受连接")
                                   .arg(tcp->errorString())
                                   .arg(config.acceptPause.count()));
        QTimer::singleShot(config.acceptPause, loop, [this] {
            acceptPaused = false;
            if (tcp && tcp->isListening()) {
                tcp->resumeAccepting();
            }
        });
    }

    // Refused and dropped connections: one summary line per period, never a line per connection.
    void noteRefusal()
    {
        if (refusedConnections++ > 0) {
            return;
        }
        QTimer::singleShot(config.refusalSummaryInterval, loop, [this] {
            logWarn(LogCategory::Main, QStringLiteral("最近拒绝或断开了 %1 个连接（未完成升级的连接过多，或来源因超出限制被暂时拒绝）")
                                       .arg(refusedConnections));
            refusedConnections = 0;
        });
    }

    // A TCP connection: its HTTP request head is checked before the WebSocket upgrade may go on.
    void onTcpConnection()
    {
        while (tcp->hasPendingConnections()) {
            QTcpSocket* socket = tcp->nextPendingConnection();
            const QString host = socket->peerAddress().toString();
            if (cooldown.isRefused(host, monotonicMs())) {
                noteRefusal();
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const quint64 pendingId = ++nextPendingId;
            for (const quint64 victim : pendingLimits.admit(pendingId, host)) {
                dropPending(victim);
            }
            PendingSocket& pending = pendingSockets[pendingId];
            pending.socket = socket;
            pending.host = host;
            // Until the upgrade the server owns the socket; the WebSocket owns it afterwards.
            pending.deleteOnDisconnect =
                QObject::connect(socket, &QTcpSocket::disconnected, loop, [socket] { socket->deleteLater(); });
            QObject::connect(socket, &QObject::destroyed, loop, [this, pendingId] { forgetPending(pendingId); });

            // Everything that watches the socket before the upgrade hangs on gate, which goes at handover.
            auto* gate = new QObject(socket);
            auto* timeout = new QTimer(gate);
            timeout->setSingleShot(true);
            QObject::connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
            timeout->start(config.handshakeTimeout);
            QObject::connect(socket, &QTcpSocket::readyRead, gate, [this, socket, gate] { inspectRequest(socket, gate); });
            if (socket->bytesAvailable() > 0) {
                inspectRequest(socket, gate);
            }
        }
    }

    void forgetPending(quint64 pendingId)
    {
        pendingLimits.remove(pendingId);
        pendingSockets.erase(pendingId);
    }

    void dropPending(quint64 pendingId)
    {
        auto it = pendingSockets.find(pendingId);
        if (it == pendingSockets.end()) {
            pendingLimits.remove(pendingId);
            return;
        }
        QTcpSocket* socket = it->second.socket;
        forgetPending(pendingId);
        noteRefusal();
        socket->abort(); // its disconnect deletes it
    }

    void inspectRequest(QTcpSocket* socket, QObject* gate)
    {
        const QByteArray head = socket->peek(kMaxRequestHead);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() >= kMaxRequestHead) {
                refuse(socket, "431 Request Header Fields Too Large");
            }
            return;
        }
        const RequestHead request = parseRequestHead(head.left(end));
        if (request.path != "/ws") {
            refuse(socket, "404 Not Found");
            return;
        }
        if (request.hasWebOrigin) {
            logWarn(LogCategory::Main, QStringLiteral("拒绝带有网页来源（Origin）的连接请求：%1")
                                       .arg(socket->peerAddress().toString()));
            refuse(socket, "403 Forbidden");
            return;
        }
        delete gate;
        ws->handleConnection(socket);
    }

    static void refuse(QTcpSocket* socket, const char* status)
    {
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    // The TCP socket under an upgraded WebSocket: the pending connection of the same peer.
    QTcpSocket* takeUpgradedSocket(const QWebSocket* socket)
    {
        for (auto it = pendingSockets.begin(); it != pendingSockets.end(); ++it) {
            QTcpSocket* candidate = it->second.socket;
            if (candidate->peerPort() == socket->peerPort() && candidate->peerAddress() == socket->peerAddress()) {
                QObject::disconnect(it->second.deleteOnDisconnect);
                forgetPending(it->first);
                return candidate;
            }
        }
        return nullptr;
    }

    void acceptClient(QWebSocket* socket)
    {
        socket->setParent(loop);
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(config.maxInboundFrameSize));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(config.maxInboundFrameSize));
        socket->setOutgoingFrameSize(static_cast<quint64>(config.outgoingFrameSize));
        const quint64 id = ++nextClientId;
        const QHostAddress peer = socket->peerAddress();
        Client client(TokenBucket(config.messageBurst, config.messagesPerSecond),
                      TokenBucket(config.autoReplyBurst, config.autoReplyBytesPerSecond));
        client.socket = socket;
        client.host = peer.toString();
        client.address = peer.isNull() ? QStringLiteral("unknown")
                                       : peer.toString() + QLatin1Char(':') + QString::number(socket->peerPort());
        client.tcp = takeUpgradedSocket(socket);
        // What is queued now (the upgrade's answer) is the server's own.
        client.ownBytes = socket->bytesToWrite();
        clients.emplace(id, client);
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, loop,
                         [this, id](const QByteArray& bytes) { handleEnvelope(bytes, id); });
        QObject::connect(socket, &QWebSocket::pong, loop, [this, id] { handlePong(id); });
        QObject::connect(socket, &QWebSocket::disconnected, loop, [this, id] { handleClientClosed(id); });
        // Inbound data is where a flood of pings shows, as answers the socket queues by itself.
        if (QTcpSocket* tcpSocket = client.tcp) {
            QObject::connect(tcpSocket, &QTcpSocket::readyRead, loop, [this, id] { meter(id); });
            QObject::connect(tcpSocket, &QTcpSocket::bytesWritten, loop, [this, id](qint64 n) { noteWritten(id, n); });
        } else {
            QObject::connect(socket, &QWebSocket::bytesWritten, loop, [this, id](qint64 n) { noteWritten(id, n); });
        }
        handleClientConnected(id);
        if (socket->state() != QAbstractSocket::ConnectedState) {
            handleClientClosed(id);
        }
    }

    void noteWritten(quint64 id, qint64 bytes)
    {
        if (auto it = clients.find(id); it != clients.end()) {
            it->second.writtenBytes += bytes;
        }
        meter(id);
    }

    // Checks one client against the limits on what waits to be sent and on what its socket answered
    // by itself.
    void meter(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.dropped) {
            return;
        }
        Client& client = it->second;
        const qint64 queued = client.socket->bytesToWrite();
        if (queued > config.chunkSize + config.maxQueuedBytesAboveChunk) {
            dropClient(id, QStringLiteral("待发送的数据超过上限（%1 字节），客户端没有读取").arg(queued));
            return;
        }
        const qint64 answered = client.writtenBytes + queued - client.ownBytes;
        const qint64 fresh = answered - client.chargedAutoReplyBytes;
        if (fresh > 0) {
            client.chargedAutoReplyBytes = answered;
            if (!client.autoReplies.take(static_cast<double>(fresh), monotonicMs())) {
                dropClient(id, QStringLiteral("发送的控制帧（ping）过多"));
            }
        }
    }

    // One message or pong of a client against its rate.
    void charge(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.dropped) {
            return;
        }
        if (!it->second.messages.take(1, monotonicMs())) {
            dropClient(id, QStringLiteral("发送的消息过多"));
        }
    }

    // A client past a limit goes at once, without a closing handshake (it may not read), and its address
    // is refused for a while.
    void dropClient(quint64 id, const QString& reason)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.dropped) {
            return;
        }
        it->second.dropped = true;
        cooldown.add(it->second.host, monotonicMs());
        logWarn(LogCategory::Main, QStringLiteral("客户端 %1 %2，已断开，%3 秒内拒绝该地址的连接")
                                   .arg(it->second.address, reason)
                                   .arg(config.abuseCooldown.count() / 1000));
        it->second.socket->abort(); // may run handleClientClosed at once: nothing of it is used after
    }

    void handleClientConnected(quint64 id)
    {
        quint64 previous = 0;
        {
            std::lock_guard lock(stateMutex);
            previous = currentId;
            currentId = id;
            currentOpen = true;
            bool isIPv4 = false;
            const quint32 local = clients.at(id).socket->localAddress().toIPv4Address(&isIPv4);
            currentLocalAddress = isIPv4 ? QHostAddress(local).toString() : QString();
            lastHeartbeatAt = monotonicMs();
            lastPongAt = lastHeartbeatAt;
        }
        if (previous != 0) {
            // A transfer to the replaced client can never go on with the new one; but one whose COMPLETE
            // frame is out may still be acknowledged by the replaced client. A socket that is closed reads
            // nothing more, so the replaced client's close waits for that acknowledgement, closeGrace at
            // most.
            const std::optional<QString> kept = outbound->clientReplaced(QStringLiteral("客户端已被新连接替换"));
            auto it = clients.find(previous);
            if (kept && it != clients.end()) {
                it->second.keptTransfer = *kept;
                stopTimers(it->second);
                QTimer::singleShot(config.closeGrace, it->second.socket, [this, previous] { beginClose(previous); });
            } else {
                beginClose(previous);
            }
        }
        Client& client = clients.at(id);
        client.watchdog = new QTimer(client.socket);
        client.watchdog->setInterval(config.pingInterval);
        QObject::connect(client.watchdog, &QTimer::timeout, loop, [this, id] { watchdogTick(id); });
        client.watchdog->start();
        client.ping = new QTimer(client.socket);
        client.ping->setInterval(config.pingInterval);
        QObject::connect(client.ping, &QTimer::timeout, loop, [this, id] { pingTick(id); });
        client.ping->start();

        const QString address = client.address;
        toMain([address](Impl& self) {
            if (self.callbacks.onClientConnected) {
                self.callbacks.onClientConnected(address);
            }
            self.installPhoneLink();
        });
    }

    static void stopTimers(Client& client)
    {
        if (client.watchdog) {
            client.watchdog->stop();
        }
        if (client.ping) {
            client.ping->stop();
        }
    }

    void handlePong(quint64 id)
    {
        {
            std::lock_guard lock(stateMutex);
            if (currentId == id) {
                lastPongAt = monotonicMs();
                lastHeartbeatAt = lastPongAt;
            }
        }
        charge(id);
    }

    void handleClientClosed(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end()) {
            return;
        }
        Client client = it->second;
        clients.erase(it);
        stopTimers(client);
        QObject::disconnect(client.socket, nullptr, loop, nullptr);
        if (client.tcp) {
            QObject::disconnect(client.tcp, nullptr, loop, nullptr);
        }
        client.socket->deleteLater();
        bool replaced = false;
        {
            std::lock_guard lock(stateMutex);
            replaced = currentId != id;
            if (!replaced) {
                currentId = 0;
                currentOpen = false;
                lastHeartbeatAt.reset();
                lastPongAt.reset();
            }
        }
        if (replaced) {
            // A replaced client: the newer one is untouched; a transfer still waiting for this one's
            // acknowledgement ends.
            if (!client.keptTransfer.isEmpty()) {
                outbound->resetFileTransferState(QStringLiteral("被替换的客户端已断开"), client.keptTransfer);
            }
            return;
        }
        outbound->resetFileTransferState(QStringLiteral("客户端断开"));
        const QString address = client.address;
        toMain([address](Impl& self) {
            self.phoneLink.retire();
            if (self.callbacks.onClientDisconnected) {
                self.callbacks.onClientDisconnected(address);
            }
        });
    }

    // Starts the closing handshake (code 1001) of a client that is to go; it is dropped after closeGrace
    // at the latest, and the oldest closing clients are dropped at once when too many are closing.
    void beginClose(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.closing || it->second.dropped) {
            return;
        }
        Client& client = it->second;
        stopTimers(client);
        client.closing = true;
        client.closingOrder = ++closingCount;
        QWebSocket* socket = client.socket;
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected) {
            client.ownBytes += kCloseBytes;
        }
        QTimer::singleShot(config.closeGrace, socket, [socket] { socket->abort(); });

        std::vector<std::pair<quint64, quint64>> closing; // order, id
        for (const auto& [otherId, other] : clients) {
            if (other.closing && !other.dropped) {
                closing.emplace_back(other.closingOrder, otherId);
            }
        }
        std::sort(closing.begin(), closing.end());
        const auto excess = static_cast<qsizetype>(closing.size()) - config.maxClosingClients;
        for (qsizetype k = 0; k < excess; ++k) {
            if (auto victim = clients.find(closing[static_cast<size_t>(k)].second); victim != clients.end()) {
                victim->second.socket->abort();
            }
        }
        if (connected && clients.count(id) > 0) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
    }

    void closeClient(quint64 id)
    {
        {
            std::lock_guard lock(stateMutex);
            if (currentId == id) {
                currentOpen = false;
            }
        }
        beginClose(id);
    }

    void disconnectOnLoop()
    {
        quint64 id = 0;
        {
            std::lock_guard lock(stateMutex);
            id = currentId;
        }
        // The transfer is reset first: the close below may run the socket's close handling at once.
        outbound->resetFileTransferState(QStringLiteral("主动断开客户端"));
        if (id != 0) {
            if (auto it = clients.find(id); it != clients.end()
                && it->second.socket->state() == QAbstractSocket::ConnectedState) {
                closeClient(id);
            }
        }
    }

    void watchdogTick(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end()) {
            return;
        }
        qint64 idle = 0;
        bool transferActive = false;
        {
            std::lock_guard lock(stateMutex);
            if (currentId != id) {
                it->second.watchdog->stop();
                return;
            }
            idle = lastHeartbeatAt ? monotonicMs() - *lastHeartbeatAt : 0;
            transferActive = outbound->isFileTransferActive(); // state, then fileSend
        }
        meter(id);
        if (clients.count(id) == 0 || clients.at(id).dropped) {
            return;
        }
        if (transferActive) {
            if (idle > config.transferIdleWarn.count()) {
                logWarn(LogCategory::Pbf, QStringLiteral("文件传输中 %1 秒未收到客户端消息，继续等待（阈值 %2 秒）")
                                          .arg(idle / 1000)
                                          .arg(config.transferIdleWarn.count() / 1000));
            }
            return;
        }
        if (idle > config.idleTimeout.count()) {
            logWarn(LogCategory::Pbf, QStringLiteral("%1 秒未收到客户端消息，主动断开连接").arg(idle / 1000));
            it->second.watchdog->stop();
            closeClient(id);
        }
    }

    void pingTick(quint64 id)
    {
        auto it = clients.find(id);
        if (it == clients.end()) {
            return;
        }
        std::optional<qint64> pongAt;
        {
            std::lock_guard lock(stateMutex);
            if (currentId != id || !currentOpen) {
                it->second.ping->stop();
                return;
            }
            pongAt = lastPongAt;
        }
        QWebSocket* socket = it->second.socket;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            it->second.ping->stop();
            return;
        }
        if (pongAt && monotonicMs() - *pongAt > config.pongTimeout.count()) {
            logWarn(LogCategory::Pbf, QStringLiteral("%1 秒未收到客户端 pong，主动断开连接").arg(config.pongTimeout.count() / 1000));
            it->second.ping->stop();
            closeClient(id);
            return;
        }
        it->second.ownBytes += kPingBytes;
        socket->ping();
    }

    void handleEnvelope(const QByteArray& bytes, quint64 id)
    {
        if (auto it = clients.find(id); it == clients.end() || it->second.dropped) {
            return; // what a dropped client still had in flight
        }
        {
            // Every binary message counts as activity, even one that does not decode.
            std::lock_guard lock(stateMutex);
            if (currentId == id) {
                lastHeartbeatAt = monotonicMs();
            }
        }
        // The acknowledgement of the file frame in flight is the one message that is not rate-limited:
        // a transfer runs as fast as the phone acknowledges.
        bool expectedAck = false;
        LanInbound::Actions actions;
        actions.reply = [this, id](const QByteArray& answer) { sendBinary(id, answer); };
        actions.ack = [this, &expectedAck](const QString& ref) {
            expectedAck = outbound->awaitsAck(ref);
            if (auto packet = outbound->handleAck(ref)) {
                logInfo(LogCategory::Pbf, QStringLiteral("发送分片 packetID: ") + packet->packetID);
                outbound->sendFilePacket(*packet, lan::kLabelFileChunk);
            }
        };
        actions.text = [this](const QString& text) { deliverText(text); };
        actions.serverInfo = [] {
            return LanInbound::ServerInfo{
                HostInfo::localizedName(),
                Settings::UserID.stored().value_or(QString())};
        };
        LanInbound::handle(bytes, actions);
        if (!expectedAck) {
            charge(id);
            return;
        }
        // A replaced client kept open for the acknowledgement of its transfer's last frame has given it.
        if (auto it = clients.find(id); it != clients.end() && !it->second.keptTransfer.isEmpty()) {
            beginClose(id);
        }
    }

    void shutdownOnLoop()
    {
        {
            std::lock_guard lock(stateMutex);
            currentId = 0;
            currentOpen = false;
        }
        for (auto& [id, client] : clients) {
            QObject::disconnect(client.socket, nullptr, loop, nullptr);
            if (client.tcp) {
                QObject::disconnect(client.tcp, nullptr, loop, nullptr);
            }
            // The phone is told that the desktop goes away (a client past a limit is only dropped).
            if (!client.dropped && client.socket->state() == QAbstractSocket::ConnectedState) {
                client.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            }
            client.socket->abort();
            delete client.socket;
        }
        clients.clear();
        for (auto& [id, pending] : pendingSockets) {
            QObject::disconnect(pending.socket, nullptr, loop, nullptr);
        }
        pendingSockets.clear();
        delete ws;
        ws = nullptr;
        delete tcp;
        tcp = nullptr;
        loop->deleteLater();
    }

    Callbacks callbacks;
    const LanServerConfig config;
    LanPhoneLink& phoneLink;
    std::shared_ptr<LanOutbound> outbound;

    QThread thread;
    QObject* loop = nullptr; // lives on thread; context of everything below
    std::atomic<bool> ended{false}; // shut down: the thread has ended or is ending

    // Server thread only.
    QTcpServer* tcp = nullptr;
    QWebSocketServer* ws = nullptr;
    std::map<quint64, Client> clients;
    quint64 nextClientId = 0;
    std::map<quint64, PendingSocket> pendingSockets;
    PendingConnections pendingLimits;
    quint64 nextPendingId = 0;
    AddressCooldown cooldown;
    quint64 closingCount = 0;
    bool acceptPaused = false;
    int refusedConnections = 0;

    // "tarnovelle.ws.state"
    mutable std::mutex stateMutex;
    quint64 currentId = 0;
    bool currentOpen = false;
    QString currentLocalAddress; // of the current client's connection
    std::optional<qint64> lastHeartbeatAt;
    std::optional<qint64> lastPongAt;

    // The latest phone text not yet handed to the main thread.
    std::mutex textMutex;
    std::optional<QString> pendingText;
};

WebSocketServerService::WebSocketServerService(Callbacks callbacks, LanPhoneLink& phoneLink, LanServerConfig config)
    : d_(std::make_shared<Impl>(std::move(callbacks), phoneLink, config))
{
}

WebSocketServerService::~WebSocketServerService()
{
    shutDown();
}

void WebSocketServerService::shutDown()
{
    Impl* d = d_.get();
    if (d->ended.exchange(true)) {
        return;
    }
    d->phoneLink.clear();
    QMetaObject::invokeMethod(d->loop, [d] { d->shutdownOnLoop(); }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

void WebSocketServerService::start(int port)
{
    Impl* d = d_.get();
    d->onLoop([d, port] { d->startOnLoop(port); });
}

void WebSocketServerService::disconnectClient()
{
    Impl* d = d_.get();
    d->onLoop([d] { d->disconnectOnLoop(); });
}

void WebSocketServerService::sendText(const QString& text, std::function<void(bool)> completion)
{
    d_->outbound->sendText(text, std::move(completion));
}

void WebSocketServerService::sendFile(const FileHandle& file, PhoneLink::FileCompletion completion)
{
    d_->outbound->sendFile(file, std::move(completion));
}

bool WebSocketServerService::isFileTransferActive() const
{
    return d_->outbound->isFileTransferActive();
}

QString WebSocketServerService::clientLocalAddress() const
{
    std::lock_guard lock(d_->stateMutex);
    return d_->currentId != 0 && d_->currentOpen ? d_->currentLocalAddress : QString();
}

QString WebSocketServerService::mimeTypeForFile(const QString& filePath)
{
    return mimeTypeForFileExtension(filePath);
}

QByteArray WebSocketServerService::makeTextEnvelope(const QString& text)
{
    return lan::encode(lan::makeTextEnvelope(text));
}

} // namespace tn
