#include "account/gateway_web_socket_client.h"

#include "account/gateway_messages.h"
#include "account/log_categories.h"
#include "account/service_config.h"
#include "account/service_headers.h"
#include "core/app_info.h"
#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/notification_names.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/text_metrics.h"
#include "net/network_monitor.h"
#include "net/system_proxy.h"
#include "platform/host_info.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace tn {

namespace {

void info(const QString& message)
{
    logInfo(LogCategory::Gateway, message);
}

void warn(const QString& message)
{
    logWarn(LogCategory::Gateway, message);
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString joinedNames(const google::protobuf::RepeatedPtrField<ws_hub::ClipboardFile>& items)
{
    QStringList names;
    for (const auto& item : items) {
        names << logValue(qs(item.name()));
    }
    return logValue(names.join(QStringLiteral(", ")), 1024);
}

// The handshake was answered with 401 (Qt reports the status of a refused upgrade in its error text).
bool refusedAsUnauthorized(const QWebSocket& socket)
{
    static const QRegularExpression status(QStringLiteral("status code: 401\\b"));
    return socket.state() != QAbstractSocket::ConnectedState && status.match(socket.errorString()).hasMatch();
}

// Qt closes the socket itself with this reason when an inbound message passes the size limit.
bool closedForOversizeMessage(const QWebSocket& socket)
{
    return socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData
        && socket.closeReason().startsWith(QLatin1String("Received message is too big"));
}

// The socket's local address is still this computer's on a running interface, as the network monitor's
// last snapshot tells. Loopback always is; without a snapshot there is nothing to go by, and the ping check
// stays in charge. The snapshot lists IPv4 only: an IPv6 address is looked up among the interfaces.
bool localAddressHeld(const QHostAddress& local, const std::optional<NetworkMonitor::Snapshot>& snapshot)
{
    if (local.isNull() || local.isLoopback()) {
        return true;
    }
    bool isIPv4 = false;
    const QHostAddress v4(local.toIPv4Address(&isIPv4));
    if (isIPv4) {
        if (!snapshot) {
            return true;
        }
        const QString text = v4.toString();
        return std::any_of(snapshot->ipv4Addresses.begin(), snapshot->ipv4Addresses.end(),
                           [&](const PathInfo::IPv4Address& held) { return held.address == text; });
    }
    const Q_IPV6ADDR wanted = local.toIPv6Address();
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        if (!itf.flags().testFlag(QNetworkInterface::IsRunning)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : itf.addressEntries()) {
            const Q_IPV6ADDR held = entry.ip().toIPv6Address();
            if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && std::equal(held.c, held.c + 16, wanted.c)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// One announcement as handed in: its message, encoded once (a resend carries the same packet id), its log
// lines and the caller's completion.
struct GatewayWebSocketClient::Announcement {
    QByteArray bytes;
    QString subject; // what log lines name: "剪贴板文本：<length> 字符" or "剪贴板文件元数据：<names>"
    Delivered delivered;
    qint64 handedInMs = 0;     // monotonic: when the user handed the item in
    qint64 deadlineMs = 0;     // monotonic: it fails past this while not on an open connection
    quint64 generation = 0;    // the connection it was last written on; 0: waiting to be written
    quint64 provedByPing = 0;  // the ping written right after it on that connection
};

GatewayWebSocketClient::Config GatewayWebSocketClient::defaultConfig()
{
    Config config;
    config.baseUrl = ServiceConfig::baseUrl();
    config.appVersion = ServiceHeaders::appVersion(bundleInfo());
    config.preferredLocalizations = &ServiceHeaders::systemPreferredLocalizations;
    config.deviceLabel = &HostInfo::localizedName;
    config.jitter = &GatewayWebSocketClient::randomJitter;
    config.networkMonitor = &NetworkMonitor::shared();
    return config;
}

double GatewayWebSocketClient::randomJitter()
{
    return 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
}

std::shared_ptr<GatewayWebSocketClient> GatewayWebSocketClient::shared()
{
    // Lives until the process ends: its sockets must not be torn down after the application object.
    static const std::shared_ptr<GatewayWebSocketClient> instance(new GatewayWebSocketClient(),
                                                                  [](GatewayWebSocketClient*) {});
    return instance;
}

GatewayWebSocketClient::GatewayWebSocketClient(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , reconnectTimer_(new QTimer(this))
    , waitLimitTimer_(new QTimer(this))
{
    reconnectTimer_->setSingleShot(true);
    QObject::connect(reconnectTimer_, &QTimer::timeout, this, [this] {
        if (shouldStayConnected_) {
            openSocket();
        }
    });
    waitLimitTimer_->setSingleShot(true);
    QObject::connect(waitLimitTimer_, &QTimer::timeout, this, &GatewayWebSocketClient::failOverdue);
    if (config_.networkMonitor) {
        // Posted on the main thread.
        networkObserver_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(Notifications::NetworkMonitorDidChange), config_.networkMonitor,
            NotificationCenter::Delivery::Posting, [this](const Notification& notification) {
                handleNetworkChange(
                    notification.userInfo.value(QString::fromLatin1(NetworkMonitor::RemovedIPv4AddressesKey)).toStringList());
            });
    }
}

GatewayWebSocketClient::~GatewayWebSocketClient()
{
    networkObserver_ = {};
    for (const auto& announcement : std::exchange(outbox_, {})) {
        if (announcement->delivered) {
            MainThread::post([delivered = std::move(announcement->delivered)] { delivered(false); });
        }
    }
    if (socket_) {
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
    }
}

int GatewayWebSocketClient::reconnectDelaySeconds(int attempt)
{
    const int exponent = std::clamp(attempt, 0, 5);
    return std::min(30, 1 << exponent);
}

std::optional<QUrl> GatewayWebSocketClient::gatewayUrl(const QUrl& origin)
{
    if (!origin.isValid() || origin.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = origin.scheme().toLower();
    if (scheme == QLatin1String("http") && !isLoopbackHost(origin.host())) {
        return std::nullopt;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    QUrl url = ServiceConfig::gatewayUrl(origin);
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url;
}

std::optional<QNetworkRequest> GatewayWebSocketClient::makeGatewayRequest(const QString& token) const
{
    const auto url = gatewayUrl(config_.baseUrl);
    if (!url) {
        return std::nullopt;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const QString region = ServiceHeaders::storedRegion();
    ServiceHeaders::setRegion(request, region);
    info(QStringLiteral("网关 WS 请求 region=") + logValue(region));
    ServiceHeaders::setAppVersionAndLanguage(request, config_.appVersion, config_.preferredLocalizations);
    return request;
}

void GatewayWebSocketClient::connect()
{
    if (shouldStayConnected_) {
        info(QStringLiteral("网关 WS connect 忽略：已在保持连接状态"));
        return;
    }
    shouldStayConnected_ = true;
    reconnectAttempt_ = 0;
    setPhoneOnline(false);
    phoneOnlineBeforeDropUntilMs_.reset();
    openSocket();
}

void GatewayWebSocketClient::openSocket()
{
    if (!shouldStayConnected_) {
        return;
    }
    const QString token = SecretStore::shared().read(Settings::AccessToken.key()).value_or(QString());
    if (token.isEmpty()) {
        warn(QStringLiteral("网关 WS 跳过连接：无 token"));
        // Not keeping a connection that cannot exist: the connect() after sign-in must be able to start one.
        shouldStayConnected_ = false;
        phoneOnlineBeforeDropUntilMs_.reset();
        failAll();
        return;
    }
    const auto request = makeGatewayRequest(token);
    if (!request) {
        warn(QStringLiteral("网关 WS 跳过连接：URL 构造失败"));
        shouldStayConnected_ = false;
        phoneOnlineBeforeDropUntilMs_.reset();
        failAll();
        return;
    }
    retireSocket(false);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    const quint64 generation = ++generation_;
    socket_ = socket;
    pingsOut_.clear();
    socket->setMaxAllowedIncomingMessageSize(config_.maxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(config_.maxIncomingMessageBytes);
    // Asked for the service's origin, not the ws/wss address: the system names its proxies by http and
    // https, and the gateway must take the road the API calls take.
    socket->setProxy(systemProxyFor(config_.baseUrl));

    QObject::connect(socket, &QWebSocket::connected, this, [this, generation] { onOpen(generation); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, generation](const QByteArray& bytes) {
        if (isCurrent(generation)) {
            handleIncoming(bytes);
        }
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, generation](const QString&) {
        if (isCurrent(generation)) {
            info(QStringLiteral("网关 WS 收到非二进制消息，忽略"));
        }
    });
    QObject::connect(socket, &QWebSocket::pong, this, [this, generation](quint64, const QByteArray& payload) {
        if (isCurrent(generation)) {
            onPong(payload);
        }
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, generation, socket](QAbstractSocket::SocketError) {
                         if (!isCurrent(generation)) {
                             return;
                         }
                         const bool unauthorized = refusedAsUnauthorized(*socket);
                         handleDisconnect(QStringLiteral("接收失败：") + socket->errorString());
                         // The token may have been revoked: the account asks the service.
                         if (unauthorized && hooks_.handshakeUnauthorized) {
                             hooks_.handshakeUnauthorized();
                         }
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, generation, socket] {
        if (!isCurrent(generation)) {
            return;
        }
        if (closedForOversizeMessage(*socket)) {
            handleDisconnect(QStringLiteral("接收失败：消息超过 %1 字节上限").arg(config_.maxIncomingMessageBytes));
        } else {
            handleDisconnect(QStringLiteral("服务端关闭 code=%1").arg(int(socket->closeCode())));
        }
    });

    // Qt 6.4 has no handshake time-out of its own.
    handshakeTimer_ = new QTimer(socket);
    handshakeTimer_->setSingleShot(true);
    QObject::connect(handshakeTimer_, &QTimer::timeout, this, [this, generation] {
        if (isCurrent(generation) && !isConnected_.get()) {
            handleDisconnect(QStringLiteral("请求超时"));
        }
    });
    pingTimer_ = new QTimer(socket);
    QObject::connect(pingTimer_, &QTimer::timeout, this, [this, generation] { pingTick(generation); });
    pongTimer_ = new QTimer(socket);
    pongTimer_->setSingleShot(true);
    QObject::connect(pongTimer_, &QTimer::timeout, this, [this, generation] { pongOverdue(generation); });
    stableTimer_ = new QTimer(socket);
    stableTimer_->setSingleShot(true);
    QObject::connect(stableTimer_, &QTimer::timeout, this, [this, generation] {
        if (isCurrent(generation)) {
            reconnectAttempt_ = 0;
        }
    });

    info(QStringLiteral("网关 WS 开始连接：") + request->url().toString());
    handshakeTimer_->start(config_.handshakeTimeout);
    socket->open(*request);
}

void GatewayWebSocketClient::onOpen(quint64 generation)
{
    if (!isCurrent(generation)) {
        return;
    }
    handshakeTimer_->stop();
    setConnected(true);
    stableTimer_->start(config_.stableAfter);
    info(QStringLiteral("网关 WS 已连接"));
    sendPresence(ws_hub::PresenceNotify::ACTION_LOGIN);
    startPingLoop();
    if (!outbox_.empty()) {
        info(QStringLiteral("网关 WS 发送 %1 条等待中或未确认的剪贴板消息").arg(outbox_.size()));
        writeOutbox();
    }
    if (connectedHook_ && isCurrent(generation)) {
        connectedHook_();
    }
}

bool GatewayWebSocketClient::send(const ws_hub::WsHubMessage& message)
{
    if (!socket_) {
        return false;
    }
    const auto bytes = GatewayMessages::encode(message);
    if (!bytes) {
        warn(QStringLiteral("网关 WS 序列化失败：消息无法编码"));
        return false;
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        warn(QStringLiteral("网关 WS 发送失败：连接未建立"));
        return false;
    }
    const qint64 queued = socket_->sendBinaryMessage(*bytes);
    if (queued < bytes->size()) {
        warn(QStringLiteral("网关 WS 发送失败：") + socket_->errorString());
        return false;
    }
    return true;
}

void GatewayWebSocketClient::sendPresence(ws_hub::PresenceNotify::Action action)
{
    ws_hub::WsHubMessage message = GatewayMessages::makeHubMessage();
    ws_hub::PresenceNotify* presence = message.mutable_presence_notify();
    presence->set_action(action);
    presence->set_source(ws_hub::PresenceNotify::SOURCE_PC);
    presence->set_device_label((config_.deviceLabel ? config_.deviceLabel() : QString()).toStdString());
    send(message);
    info(QStringLiteral("网关 WS 发送 Presence action=") + GatewayMessages::actionName(action));
}

void GatewayWebSocketClient::sendAck(const std::string& packetId)
{
    if (packetId.empty()) {
        return;
    }
    ws_hub::WsHubMessage message = GatewayMessages::makeHubMessage();
    ws_hub::Ack* ack = message.mutable_ack();
    ack->set_ack_packet_id(packetId);
    *ack->mutable_timestamp() = GatewayMessages::nowTimestamp();
    send(message);
}

void GatewayWebSocketClient::handleIncoming(const QByteArray& bytes)
{
    const auto decoded = GatewayMessages::decode(bytes);
    if (!decoded) {
        warn(QStringLiteral("网关 WS 解码失败：%1 字节不是有效的 WsHubMessage").arg(bytes.size()));
        return;
    }
    const ws_hub::WsHubMessage& message = *decoded;
    const std::string packetId = message.packet_id();
    switch (message.payload_case()) {
    case ws_hub::WsHubMessage::PAYLOAD_NOT_SET:
        info(QStringLiteral("网关 WS 收到空 payload 包"));
        return;
    case ws_hub::WsHubMessage::kPresenceNotify: {
        const auto& presence = message.presence_notify();
        info(QStringLiteral("网关 WS 收到 Presence action=") + GatewayMessages::actionName(presence.action())
             + QStringLiteral(" source=") + GatewayMessages::sourceName(presence.source()));
        // Acknowledged first: the phone's logout may end this connection before the handler returns.
        sendAck(packetId);
        handlePresence(presence);
        return;
    }
    case ws_hub::WsHubMessage::kAck:
        info(QStringLiteral("网关 WS 收到 Ack for ") + logValue(qs(message.ack().ack_packet_id())));
        return;
    case ws_hub::WsHubMessage::kNack: {
        const auto& nack = message.nack();
        warn(QStringLiteral("网关 WS 收到 Nack for ") + logValue(qs(nack.ack_packet_id())) + QStringLiteral(" code=")
             + QString::number(nack.error_code()) + QStringLiteral(" msg=") + logValue(qs(nack.error_message()), 256));
        return;
    }
    case ws_hub::WsHubMessage::kKickNotify: {
        const auto& kick = message.kick_notify();
        info(QStringLiteral("网关 WS 收到 KickNotify reason=") + GatewayMessages::reasonName(kick.reason())
             + QStringLiteral(" actor=") + logValue(qs(kick.actor_device_label())));
        if (hooks_.kick) {
            hooks_.kick(kick.reason());
        }
        return;
    }
    case ws_hub::WsHubMessage::kClipboardData:
        if (handleClipboardData(message.clipboard_data())) {
            sendAck(packetId);
        }
        return;
    case ws_hub::WsHubMessage::kKickRequest:
        info(QStringLiteral("网关 WS 收到暂未接入的消息：") + logValue(GatewayMessages::dump(message.kick_request()), 512));
        sendAck(packetId);
        return;
    case ws_hub::WsHubMessage::kLanUnreachableNotify:
        info(QStringLiteral("网关 WS 收到暂未接入的消息：") + logValue(GatewayMessages::dump(message.lan_unreachable_notify()), 512));
        sendAck(packetId);
        return;
    }
}

void GatewayWebSocketClient::handlePresence(const ws_hub::PresenceNotify& presence)
{
    if (presence.source() != ws_hub::PresenceNotify::SOURCE_MOBILE) {
        return;
    }
    switch (presence.action()) {
    case ws_hub::PresenceNotify::ACTION_LOGIN:
        phoneOnlineBeforeDropUntilMs_.reset(); // the gateway tells again
        setPhoneOnline(true);
        break;
    case ws_hub::PresenceNotify::ACTION_OFFLINE:
        phoneOnlineBeforeDropUntilMs_.reset();
        setPhoneOnline(false);
        break;
    case ws_hub::PresenceNotify::ACTION_LOGOUT:
        phoneOnlineBeforeDropUntilMs_.reset();
        setPhoneOnline(false);
        info(QStringLiteral("手机端主动退出登录，PC 端同步登出"));
        if (hooks_.phoneLogout) {
            hooks_.phoneLogout();
        }
        break;
    default:
        break; // unspecified, or a value outside the schema
    }
}

bool GatewayWebSocketClient::handleClipboardData(const ws_hub::ClipboardData& data)
{
    switch (data.content_case()) {
    case ws_hub::ClipboardData::CONTENT_NOT_SET:
        return true;
    case ws_hub::ClipboardData::kText: {
        const QString text = qs(data.text());
        if (text.isEmpty()) {
            return false;
        }
        info(QStringLiteral("网关 WS 收到剪贴板文本：%1 字符").arg(characterCount(text)));
        return true;
    }
    case ws_hub::ClipboardData::kFiles:
        if (data.files().items().empty()) {
            return false;
        }
        info(QStringLiteral("网关 WS 收到剪贴板文件元数据：") + joinedNames(data.files().items()));
        return true;
    }
    return false;
}

void GatewayWebSocketClient::sendClipboardText(const QString& text, Delivered delivered, std::optional<qint64> handedInMs)
{
    auto announcement = std::make_shared<Announcement>();
    announcement->delivered = std::move(delivered);
    announcement->handedInMs = handedInMs.value_or(monotonicMs());
    if (!text.isEmpty()) {
        announcement->subject = QStringLiteral("剪贴板文本：%1 字符").arg(characterCount(text));
        ws_hub::WsHubMessage message = GatewayMessages::makeHubMessage();
        message.mutable_clipboard_data()->set_text(text.toStdString());
        announcement->bytes = GatewayMessages::encode(message).value_or(QByteArray());
    }
    announce(std::move(announcement));
}

void GatewayWebSocketClient::sendClipboardFiles(const QList<ws_hub::ClipboardFile>& items, Delivered delivered,
                                                std::optional<qint64> handedInMs)
{
    auto announcement = std::make_shared<Announcement>();
    announcement->delivered = std::move(delivered);
    announcement->handedInMs = handedInMs.value_or(monotonicMs());
    if (!items.isEmpty()) {
        ws_hub::WsHubMessage message = GatewayMessages::makeHubMessage();
        auto* files = message.mutable_clipboard_data()->mutable_files();
        for (const auto& item : items) {
            *files->add_items() = item;
        }
        announcement->subject = QStringLiteral("剪贴板文件元数据：") + joinedNames(files->items());
        announcement->bytes = GatewayMessages::encode(message).value_or(QByteArray());
    }
    announce(std::move(announcement));
}

void GatewayWebSocketClient::announce(std::shared_ptr<Announcement> announcement)
{
    if (announcement->subject.isEmpty()) {
        fail(announcement); // nothing to announce: no line
        return;
    }
    if (announcement->bytes.isEmpty()) {
        warn(QStringLiteral("网关 WS 序列化失败：消息无法编码，") + std::exchange(announcement->subject, QString()));
        fail(announcement);
        return;
    }
    if (!shouldStayConnected_) {
        // Signed out: no connection is coming.
        fail(announcement);
        return;
    }
    announcement->deadlineMs = monotonicMs() + config_.announcementWaitLimit.count();
    if (isConnected_.get()) {
        outbox_.push_back(std::move(announcement));
        writeOutbox();
        return;
    }
    // Nothing waiting is on an open connection, so the next one may take them in the order they were
    // handed in (an upload handed in first may have ended last).
    info(QStringLiteral("网关 WS 未连接，等待连接后发送") + announcement->subject);
    const auto later = std::find_if(outbox_.begin(), outbox_.end(), [&](const std::shared_ptr<Announcement>& waiting) {
        return waiting->handedInMs > announcement->handedInMs;
    });
    outbox_.insert(later, std::move(announcement));
    armWaitLimit();
}

void GatewayWebSocketClient::writeOutbox()
{
    if (!socket_ || !isConnected_.get()) {
        return;
    }
    const quint64 generation = generation_;
    bool wrote = false;
    for (const auto& announcement : outbox_) {
        if (announcement->generation == generation) {
            continue;
        }
        const qint64 queued = socket_->sendBinaryMessage(announcement->bytes);
        if (queued < announcement->bytes.size()) {
            // Whatever follows must not overtake it: the next connection sends them all again.
            warn(QStringLiteral("网关 WS 发送失败：") + socket_->errorString());
            handleDisconnect(QStringLiteral("发送失败"));
            return;
        }
        announcement->generation = generation;
        announcement->provedByPing = pingNumber_ + 1;
        wrote = true;
    }
    if (wrote) {
        sendPing();
    }
}

void GatewayWebSocketClient::confirmUpTo(quint64 pingNumber)
{
    while (!outbox_.empty() && outbox_.front()->generation == generation_ && outbox_.front()->provedByPing <= pingNumber) {
        const std::shared_ptr<Announcement> announcement = std::move(outbox_.front());
        outbox_.pop_front();
        info(QStringLiteral("网关 WS 已发送") + announcement->subject);
        MainThread::post([delivered = std::move(announcement->delivered)] {
            if (delivered) {
                delivered(true);
            }
        });
    }
    armWaitLimit();
}

void GatewayWebSocketClient::outboxLostConnection()
{
    for (const auto& announcement : outbox_) {
        announcement->generation = 0;
        announcement->provedByPing = 0;
    }
    if (!shouldStayConnected_) {
        failAll();
        return;
    }
    failOverdue();
}

void GatewayWebSocketClient::failOverdue()
{
    const qint64 now = monotonicMs();
    // Only what is not on an open connection: a written one is settled by its pong or by the connection's end.
    for (auto it = outbox_.begin(); it != outbox_.end();) {
        if ((*it)->generation == 0 && (*it)->deadlineMs <= now) {
            const std::shared_ptr<Announcement> announcement = std::move(*it);
            it = outbox_.erase(it);
            fail(announcement);
        } else {
            ++it;
        }
    }
    armWaitLimit();
}

void GatewayWebSocketClient::failAll()
{
    waitLimitTimer_->stop();
    for (const auto& announcement : std::exchange(outbox_, {})) {
        fail(announcement);
    }
}

void GatewayWebSocketClient::fail(const std::shared_ptr<Announcement>& announcement)
{
    if (!announcement->subject.isEmpty()) {
        warn(QStringLiteral("网关 WS 未连接，无法发送") + announcement->subject);
    }
    MainThread::post([delivered = std::move(announcement->delivered)] {
        if (delivered) {
            delivered(false);
        }
    });
}

void GatewayWebSocketClient::armWaitLimit()
{
    std::optional<qint64> earliest;
    for (const auto& announcement : outbox_) {
        if (announcement->generation == 0) {
            earliest = std::min(earliest.value_or(announcement->deadlineMs), announcement->deadlineMs);
        }
    }
    if (!earliest) {
        waitLimitTimer_->stop();
        return;
    }
    waitLimitTimer_->start(Ms{std::max<qint64>(0, *earliest - monotonicMs())});
}

void GatewayWebSocketClient::handleNetworkChange(const QStringList& removedAddresses)
{
    if (!socket_ || !config_.networkMonitor) {
        return;
    }
    const QHostAddress local = socket_->localAddress();
    if (!isConnected_.get()) {
        // A connect attempt under way. Until its TCP connection is made its local address is unknown, and
        // it may go out from an address just taken away: its handshake would never be answered, and only
        // the handshake time-out would end it. A new attempt goes out from an address that is there.
        const bool mayBeGone = local.isNull() ? !removedAddresses.isEmpty()
                                              : !localAddressHeld(local, config_.networkMonitor->lastSnapshot());
        if (mayBeGone) {
            const QString address = local.isNull() ? removedAddresses.join(QStringLiteral("、")) : local.toString();
            handleDisconnect(QStringLiteral("网络变化，连接尝试的本地地址 %1 可能已不可用").arg(address), false,
                             Reconnect::AtOnce);
        }
        return;
    }
    if (localAddressHeld(local, config_.networkMonitor->lastSnapshot())) {
        return;
    }
    // Whatever is written into it now would never arrive, and nothing would tell before the ping check.
    handleDisconnect(QStringLiteral("网络变化，本地地址 %1 已不可用").arg(local.toString()));
}

void GatewayWebSocketClient::disconnect(bool sendLogout)
{
    shouldStayConnected_ = false;
    phoneOnlineBeforeDropUntilMs_.reset();
    reconnectTimer_->stop();
    if (sendLogout && isConnected_.get()) {
        sendPresence(ws_hub::PresenceNotify::ACTION_LOGOUT);
    }
    closeSocket(true);
    info(QStringLiteral("网关 WS 主动断开"));
}

void GatewayWebSocketClient::retireSocket(bool graceful)
{
    if (!socket_) {
        return;
    }
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    pingTimer_ = nullptr;
    handshakeTimer_ = nullptr;
    stableTimer_ = nullptr;
    pongTimer_ = nullptr;
    pingsOut_.clear();
    // From here on nothing this socket or its timers report reaches the client.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    for (QTimer* timer : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        timer->stop();
        QObject::disconnect(timer, nullptr, nullptr, nullptr);
    }
    // On a lost or failed connection there is no closing handshake to attempt.
    if (!graceful || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A normal close, not an abort, so that frames already queued (the logout presence) leave first.
    // The socket stays alive for its closing handshake, at most closeGrace.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(config_.closeGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void GatewayWebSocketClient::closeSocket(bool graceful)
{
    retireSocket(graceful);
    setConnected(false);
    setPhoneOnline(false);
    outboxLostConnection();
}

void GatewayWebSocketClient::handleDisconnect(const QString& reason, bool graceful, Reconnect reconnect)
{
    if (!shouldStayConnected_ && !isConnected_.get() && !socket_) {
        return;
    }
    // Nothing said the phone went: it is taken to be there until the gateway tells again, or for at most
    // the time an announcement may wait. A drop while reconnecting keeps the first drop's bound.
    const bool rememberPhone = shouldStayConnected_ && isPhoneOnline_.get();
    closeSocket(graceful);
    info(QStringLiteral("网关 WS 断开：") + reason);
    if (rememberPhone) {
        phoneOnlineBeforeDropUntilMs_ = monotonicMs() + config_.announcementWaitLimit.count();
        info(QStringLiteral("网关 WS 断开前手机在线：重连期间仍视为可达，至多 %1 秒")
                 .arg(config_.announcementWaitLimit.count() / 1000));
    }
    if (!shouldStayConnected_) {
        return;
    }
    if (reconnect == Reconnect::AtOnce) {
        // Not a failure of the gateway: the back-off goes on only if the new attempt fails too.
        info(QStringLiteral("网关 WS 立即重连"));
        reconnectTimer_->start(0);
        return;
    }
    scheduleReconnect();
}

bool GatewayWebSocketClient::phoneOnlineBeforeDrop() const
{
    return phoneOnlineBeforeDropUntilMs_ && monotonicMs() < *phoneOnlineBeforeDropUntilMs_;
}

void GatewayWebSocketClient::scheduleReconnect()
{
    if (!shouldStayConnected_) {
        return;
    }
    const int attempt = ++reconnectAttempt_;
    const double seconds = reconnectDelaySeconds(attempt) * (config_.jitter ? config_.jitter() : 1.0);
    info(QStringLiteral("网关 WS 第 %1 次重连将在 %2s 后").arg(attempt).arg(std::max(1, qRound(seconds))));
    reconnectTimer_->start(Ms{std::llround(static_cast<double>(config_.backoffUnit.count()) * seconds)});
}

void GatewayWebSocketClient::startPingLoop()
{
    pingTimer_->start(config_.pingInterval);
}

void GatewayWebSocketClient::pingTick(quint64 generation)
{
    if (!isCurrent(generation)) {
        return; // a ping of a socket that has been replaced never touches the current one
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        warn(QStringLiteral("网关 WS ping 失败：连接未建立"));
        handleDisconnect(QStringLiteral("ping 失败"), true);
        return;
    }
    // A ping still out has its own deadline.
    if (pingsOut_.empty()) {
        sendPing();
    }
}

void GatewayWebSocketClient::sendPing()
{
    const quint64 number = ++pingNumber_;
    pingsOut_.emplace_back(number, monotonicMs());
    socket_->ping(QByteArray::number(number));
    if (!pongTimer_->isActive()) {
        pongTimer_->start(config_.pingInterval);
    }
}

void GatewayWebSocketClient::onPong(const QByteArray& payload)
{
    bool ok = false;
    const quint64 number = payload.toULongLong(&ok);
    // Only the answer to a ping of this connection proves anything.
    if (!ok || pingsOut_.empty() || number < pingsOut_.front().first || number > pingsOut_.back().first) {
        return;
    }
    reconnectAttempt_ = 0; // the connection works: the back-off starts over
    while (!pingsOut_.empty() && pingsOut_.front().first <= number) {
        pingsOut_.pop_front();
    }
    if (pingsOut_.empty()) {
        pongTimer_->stop();
    } else {
        pongTimer_->start(Ms{std::max<qint64>(0, pingsOut_.front().second + config_.pingInterval.count() - monotonicMs())});
    }
    confirmUpTo(number);
}

void GatewayWebSocketClient::pongOverdue(quint64 generation)
{
    if (!isCurrent(generation) || pingsOut_.empty()) {
        return;
    }
    warn(QStringLiteral("网关 WS ping 失败：上一次 ping 未收到 pong"));
    // The peer may still be there: it is told the connection goes away.
    handleDisconnect(QStringLiteral("ping 失败"), true);
}

void GatewayWebSocketClient::setConnected(bool value)
{
    if (isConnected_.get() != value) {
        isConnected_.set(value);
    }
}

void GatewayWebSocketClient::setPhoneOnline(bool value)
{
    if (isPhoneOnline_.get() != value) {
        isPhoneOnline_.set(value);
    }
}

} // namespace tn
