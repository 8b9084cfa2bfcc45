#include "lan/web_socket_server_service.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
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

#include <cerrno>
#include <map>
#include <mutex>

namespace tn {

namespace {

const QString kBindHost = QStringLiteral("0.0.0.0");
constexpr qsizetype kMaxRequestHead = 8192;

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
        QWebSocket* socket = nullptr;
        QString address;
        QTimer* watchdog = nullptr;
        QTimer* ping = nullptr;
    };

    Impl(Callbacks cb, LanPhoneLink& link, LanServerConfig cfg)
        : callbacks(std::move(cb))
        , config(cfg)
        , phoneLink(link)
    {
        outbound = std::make_shared<LanOutbound>(
            *this, LanOutboundConfig{config.chunkSize, config.filePacing, config.ackTimeout});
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

    void onLoop(std::function<void()> fn) { QMetaObject::invokeMethod(loop, std::move(fn), Qt::AutoConnection); }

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
            [weak](const QString& path, PhoneLink::Completion completion) {
                if (auto self = weak.lock()) {
                    self->outbound->sendFile(path, std::move(completion));
                } else if (completion) {
                    MainThread::post([completion = std::move(completion)] { completion(false); });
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
            QWebSocket* socket = openCurrentSocket(id);
            if (!socket) {
                guardedSend(nullptr);
                return;
            }
            guardedSend([socket](const QByteArray& bytes) { return socket->sendBinaryMessage(bytes) == bytes.size(); });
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
        if (it == clients.end() || it->second.socket->state() != QAbstractSocket::ConnectedState) {
            return nullptr;
        }
        return it->second.socket;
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
        QObject::connect(tcp, &QTcpServer::acceptError, loop, [this](QAbstractSocket::SocketError) {
            logWarn(LogCategory::Main, QStringLiteral("接受连接失败：") + tcp->errorString());
        });
        ws = new QWebSocketServer(QStringLiteral("Tarnovelle"), QWebSocketServer::NonSecureMode, loop);
        QObject::connect(ws, &QWebSocketServer::newConnection, loop, [this] {
            while (ws->hasPendingConnections()) {
                acceptClient(ws->nextPendingConnection());
            }
        });
    }

    void startOnLoop(int port)
    {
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

    // A TCP connection: its HTTP request head is checked before the WebSocket upgrade may go on.
    void onTcpConnection()
    {
        while (tcp->hasPendingConnections()) {
            QTcpSocket* socket = tcp->nextPendingConnection();
            // Everything that watches the socket before the upgrade hangs on gate, which goes at handover.
            auto* gate = new QObject(socket);
            auto* timeout = new QTimer(gate);
            timeout->setSingleShot(true);
            QObject::connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
            timeout->start(config.handshakeTimeout);
            QObject::connect(socket, &QTcpSocket::disconnected, gate, [socket] { socket->deleteLater(); });
            QObject::connect(socket, &QTcpSocket::readyRead, gate, [this, socket, gate] { inspectRequest(socket, gate); });
            if (socket->bytesAvailable() > 0) {
                inspectRequest(socket, gate);
            }
        }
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

    void acceptClient(QWebSocket* socket)
    {
        socket->setParent(loop);
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(config.maxInboundFrameSize));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(config.maxInboundFrameSize));
        socket->setOutgoingFrameSize(static_cast<quint64>(config.outgoingFrameSize));
        const quint64 id = ++nextClientId;
        const QHostAddress peer = socket->peerAddress();
        Client client;
        client.socket = socket;
        client.address = peer.isNull() ? QStringLiteral("unknown")
                                       : peer.toString() + QLatin1Char(':') + QString::number(socket->peerPort());
        clients.emplace(id, client);
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, loop,
                         [this, id](const QByteArray& bytes) { handleEnvelope(bytes, id); });
        QObject::connect(socket, &QWebSocket::pong, loop, [this, id] { handlePong(id); });
        QObject::connect(socket, &QWebSocket::disconnected, loop, [this, id] { handleClientClosed(id); });
        handleClientConnected(id);
        if (socket->state() != QAbstractSocket::ConnectedState) {
            handleClientClosed(id);
        }
    }

    void handleClientConnected(quint64 id)
    {
        quint64 previous = 0;
        {
            std::lock_guard lock(stateMutex);
            previous = currentId;
            currentId = id;
            currentOpen = true;
            lastHeartbeatAt = monotonicMs();
            lastPongAt = lastHeartbeatAt;
        }
        if (previous != 0) {
            // A transfer to the replaced client can never be acknowledged by the new one.
            outbound->resetFileTransferState(QStringLiteral("客户端已被新连接替换"));
            if (auto it = clients.find(previous); it != clients.end()) {
                stopTimers(it->second);
                if (it->second.socket->state() == QAbstractSocket::ConnectedState) {
                    it->second.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                }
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
        std::lock_guard lock(stateMutex);
        if (currentId == id) {
            lastPongAt = monotonicMs();
            lastHeartbeatAt = lastPongAt;
        }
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
        client.socket->deleteLater();
        {
            std::lock_guard lock(stateMutex);
            if (currentId != id) {
                return; // a replaced client: the newer one is untouched
            }
            currentId = 0;
            currentOpen = false;
            lastHeartbeatAt.reset();
            lastPongAt.reset();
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

    void closeClient(quint64 id)
    {
        {
            std::lock_guard lock(stateMutex);
            if (currentId == id) {
                currentOpen = false;
            }
        }
        if (auto it = clients.find(id); it != clients.end()) {
            it->second.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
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
        socket->ping();
    }

    void handleEnvelope(const QByteArray& bytes, quint64 id)
    {
        {
            // Every binary message counts as activity, even one that does not decode.
            std::lock_guard lock(stateMutex);
            if (currentId == id) {
                lastHeartbeatAt = monotonicMs();
            }
        }
        LanInbound::Actions actions;
        actions.reply = [this, id](const QByteArray& answer) {
            if (auto it = clients.find(id); it != clients.end()) {
                it->second.socket->sendBinaryMessage(answer);
            }
        };
        actions.ack = [this](const QString& ref) {
            if (auto packet = outbound->handleAck(ref)) {
                logInfo(LogCategory::Pbf, QStringLiteral("发送分片 packetID: ") + packet->packetID);
                outbound->sendFilePacket(*packet, lan::kLabelFileChunk);
            }
        };
        actions.text = [this](const QString& text) {
            toMain([text](Impl& self) {
                if (self.callbacks.onPlainTextReceived) {
                    self.callbacks.onPlainTextReceived(text);
                }
            });
        };
        actions.serverInfo = [] {
            return LanInbound::ServerInfo{
                HostInfo::localizedName(),
                Settings::UserID.stored().value_or(QString())};
        };
        LanInbound::handle(bytes, actions);
    }

    void shutdownOnLoop()
    {
        for (auto& [id, client] : clients) {
            QObject::disconnect(client.socket, nullptr, loop, nullptr);
            client.socket->abort();
            delete client.socket;
        }
        clients.clear();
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

    // Server thread only.
    QTcpServer* tcp = nullptr;
    QWebSocketServer* ws = nullptr;
    std::map<quint64, Client> clients;
    quint64 nextClientId = 0;

    // "tarnovelle.ws.state"
    mutable std::mutex stateMutex;
    quint64 currentId = 0;
    bool currentOpen = false;
    std::optional<qint64> lastHeartbeatAt;
    std::optional<qint64> lastPongAt;
};

WebSocketServerService::WebSocketServerService(Callbacks callbacks, LanPhoneLink& phoneLink, LanServerConfig config)
    : d_(std::make_shared<Impl>(std::move(callbacks), phoneLink, config))
{
}

WebSocketServerService::~WebSocketServerService()
{
    Impl* d = d_.get();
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

void WebSocketServerService::sendFile(const QString& filePath, std::function<void(bool)> completion)
{
    d_->outbound->sendFile(filePath, std::move(completion));
}

bool WebSocketServerService::isFileTransferActive() const
{
    return d_->outbound->isFileTransferActive();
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
