/*
 * Runs the UDP discovery responder. start records the announced port, drops cached replies and
 * opens the socket. If the bind fails, one alert is posted to the main thread and a single-shot
 * timer retries while the service should run. Each datagram is checked for size, UTF-8 and the
 * probe text, then rate-limited and answered with a cached JSON reply for the chosen address.
 * Probes refused by the limiter are counted and logged in a timed summary.
 */
#include "lan/discovery_service.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "lan/lan_address.h"
#include "lan/log_categories.h"
#include "platform/host_info.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QStringDecoder>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>

namespace tn {

// A value that is not a number, or is 0 or above 65535, logs a warning and keeps the default port.
DiscoveryConfig DiscoveryConfig::fromEnvironment()
{
    DiscoveryConfig config;
    const QString raw = qEnvironmentVariable("TARNOVELLE_DISCOVERY_PORT");
    if (!raw.isEmpty()) {
        bool ok = false;
        const uint port = raw.toUInt(&ok);
        if (ok && port >= 1 && port <= 65535) {
            config.port = static_cast<quint16>(port);
        } else {
            logWarn(LogCategory::Discovery, QStringLiteral("TARNOVELLE_DISCOVERY_PORT 不是有效端口，使用 %1").arg(config.port));
        }
    }
    return config;
}

// config_ is declared before replies_, so it is already set when the global bucket is built from
// it.
DiscoveryService::DiscoveryService(DiscoveryConfig config, AlertHandler alertHandler, AddressLookup lookupAddress)
    : config_(std::move(config))
    , alertHandler_(std::move(alertHandler))
    , lookupAddress_(std::move(lookupAddress))
    , replies_(config_.burst, config_.repliesPerSecond)
{
}

DiscoveryService::~DiscoveryService()
{
    *alive_ = false;
}

bool DiscoveryService::isListening() const
{
    return listener_ != nullptr;
}

void DiscoveryService::start(int webSocketPort)
{
    // The port is recorded before the caches are cleared, so the next reply carries it along with
    // a fresh address lookup. Calling start while already listening only does this.
    webSocketPortSnapshot_ = webSocketPort;
    invalidateReply();
    shouldRun_ = true;
    if (!listener_) {
        openListener();
    }
}

void DiscoveryService::stop()
{
    // Clearing failureAlerted_ lets a failure after the next start raise an alert again. The retry
    // lambda also checks shouldRun_.
    shouldRun_ = false;
    failureAlerted_ = false;
    if (retryTimer_) {
        retryTimer_->stop();
    }
    listener_.reset();
    passScheduled_ = false; // a pass scheduled on the closed socket went with it
}

void DiscoveryService::openListener()
{
    auto socket = std::make_unique<QUdpSocket>();
    // Without address sharing the bind fails when another program holds the port, instead of
    // sharing it silently.
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), config_.port, QAbstractSocket::DontShareAddress)) {
        // An in-use address is given the POSIX EADDRINUSE code so that isAddressInUse selects the
        // port-conflict message; any other failure keeps Qt's socket error code.
        const AppError error = socket->error() == QAbstractSocket::AddressInUseError
                                   ? AppError::make(QStringLiteral("NSPOSIXErrorDomain"), EADDRINUSE, socket->errorString())
                                   : AppError::make(QStringLiteral("QAbstractSocket"), static_cast<int>(socket->error()),
                                                    socket->errorString());
        const QString text = isAddressInUse(error)
                                 ? QStringLiteral("发现端口 %1 被占用，可能有其他程序正在使用该端口。请关闭冲突程序后重试。").arg(config_.port)
                                 : QStringLiteral("发现服务监听失败：") + error.description;
        // One alert per run of failures; the port is tried again on the next start and every retry period.
        if (!failureAlerted_) {
            failureAlerted_ = true;
            // The posted callback holds only a weak pointer, so once this object and alive_ are
            // gone, lock() yields null and the handler is not called.
            std::weak_ptr<bool> alive = alive_;
            AlertHandler handler = alertHandler_;
            MainThread::post([alive, handler, text] {
                if (alive.lock() && handler) {
                    handler(text);
                }
            });
        }
        // The timer is created once and restarted after each failed attempt, so the port is
        // retried every retryInterval until a bind succeeds or stop is called.
        if (!retryTimer_) {
            retryTimer_ = std::make_unique<QTimer>();
            retryTimer_->setSingleShot(true);
            QObject::connect(retryTimer_.get(), &QTimer::timeout, retryTimer_.get(), [this] {
                if (shouldRun_ && !listener_) {
                    openListener();
                }
            });
        }
        retryTimer_->start(config_.retryInterval);
        return;
    }
    failureAlerted_ = false;
    // The socket is the connection context, so the handler goes away with listener_.
    QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] { handleDatagrams(); });
    listener_ = std::move(socket);
}

void DiscoveryService::handleDatagrams()
{
    // A flood is read in slices, so that the main thread keeps serving everything else.
    for (int n = 0; listener_ && listener_->hasPendingDatagrams(); ++n) {
        // Example: with 300 datagrams queued and a limit of 256, the loop reads 256 and schedules
        // a zero-delay continuation. passScheduled_ keeps repeated readyRead signals from stacking
        // several of them, and tying it to the socket drops it if stop closes the socket.
        if (n == config_.maxDatagramsPerPass) {
            if (!passScheduled_) {
                passScheduled_ = true;
                QTimer::singleShot(0, listener_.get(), [this] {
                    passScheduled_ = false;
                    handleDatagrams();
                });
            }
            return;
        }
        // A probe is short: anything longer than this is no probe, and is read and dropped whole.
        constexpr qint64 kMaxProbe = 512;
        // The size is read before receiving, because receiveDatagram(kMaxProbe) truncates: a
        // 600-byte datagram would otherwise arrive as its first 512 bytes.
        const bool tooLong = listener_->pendingDatagramSize() > kMaxProbe;
        // The datagram carries where it arrived (the address it was sent to, the interface).
        const QNetworkDatagram datagram = listener_->receiveDatagram(kMaxProbe);
        if (!datagram.isValid() || tooLong) {
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(datagram.data());
        // Bad UTF-8 or other text is ignored silently after trimming whitespace; only probes
        // refused by the limiter are counted as unanswered.
        if (decoder.hasError() || text.trimmed() != config_.probeText) {
            continue;
        }
        const QHostAddress sender = datagram.senderAddress();
        if (!admit(sender)) {
            noteUnanswered(sender);
            continue;
        }
        const auto ip = answerAddress({datagram.destinationAddress(), static_cast<int>(datagram.interfaceIndex()), sender});
        if (!ip) {
            continue;
        }
        // No reply exists before the first start, and then nothing is sent. An answer goes back to
        // the sender's own port.
        if (const auto answer = reply(*ip)) {
            listener_->writeDatagram(*answer, sender, static_cast<quint16>(datagram.senderPort()));
        }
    }
}

bool DiscoveryService::admit(const QHostAddress& sender)
{
    const qint64 now = monotonicMs();
    const QString key = sender.toString();
    auto it = perAddress_.find(key);
    if (it == perAddress_.end()) {
        if (perAddress_.size() >= config_.maxTrackedAddresses) {
            // Senders that have been quiet for a while are forgotten; past that, the global budget alone
            // holds (a flood from spoofed addresses).
            perAddress_.removeIf([now](QHash<QString, TokenBucket>::iterator entry) { return entry.value().isFull(now); });
        }
        if (perAddress_.size() >= config_.maxTrackedAddresses) {
            // Still full: no per-address bucket is made, and only the global bucket decides.
            return replies_.take(1, now);
        }
        it = perAddress_.insert(key, TokenBucket(config_.addressBurst, config_.repliesPerSecondPerAddress));
    }
    // Because of the short-circuit, a global token is taken only after the sender's own bucket
    // allows the reply.
    return it.value().take(1, now) && replies_.take(1, now);
}

void DiscoveryService::invalidateReply()
{
    cachedReplies_.clear();
    cachedLookup_.reset();
}

std::optional<QString> DiscoveryService::lookedUpAddress()
{
    const qint64 now = monotonicMs();
    // cachedLookup_ is an optional of an optional, so a lookup that found nothing is cached as
    // well. Example: with a 2000 ms cache, lookups at 0 and 1500 share one result and 2100 looks
    // up again.
    if (!cachedLookup_ || now - lookedUpAtMs_ > config_.replyCacheTime.count()) {
        cachedLookup_ = lookupAddress_ ? lookupAddress_() : std::nullopt;
        lookedUpAtMs_ = now;
    }
    return *cachedLookup_;
}

std::optional<QString> DiscoveryService::answerAddress(const ProbeArrival& arrival)
{
    bool isIPv4 = false;
    const quint32 raw = arrival.destination.toIPv4Address(&isIPv4);
    // An IPv4-mapped destination becomes plain IPv4. A non-IPv4 destination becomes a null address
    // that matches no interface entry.
    const QHostAddress destination = isIPv4 ? QHostAddress(raw) : QHostAddress();
    const auto overLoopback = [this] { return lookedUpAddress().value_or(QStringLiteral("127.0.0.1")); };
    if (isIPv4 && destination.isLoopback()) {
        return overLoopback();
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const QNetworkInterface* arrivedOn = nullptr;
    for (const QNetworkInterface& itf : interfaces) {
        // An index of 0 means unknown and matches no interface.
        if (arrival.interfaceIndex > 0 && itf.index() == arrival.interfaceIndex) {
            arrivedOn = &itf;
        }
        // Sent to one of this computer's addresses: the prober reaches it.
        for (const QNetworkAddressEntry& entry : itf.addressEntries()) {
            // The probe was sent to one of this computer's usable addresses, so that address is
            // answered.
            if (isIPv4 && entry.ip() == destination && isUsableLanAddress(destination.toString())) {
                return destination.toString();
            }
        }
    }
    if (arrivedOn && arrivedOn->flags().testFlag(QNetworkInterface::IsLoopBack)) {
        return overLoopback();
    }
    if (arrivedOn) {
        // A broadcast: the arrival interface's address on the sender's subnet, else its first.
        std::optional<QString> first;
        for (const QNetworkAddressEntry& entry : arrivedOn->addressEntries()) {
            const QString ip = entry.ip().toString();
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || !isUsableLanAddress(ip)) {
                continue;
            }
            if (arrival.sender.isInSubnet(entry.ip(), entry.prefixLength())) {
                return ip;
            }
            if (!first) {
                first = ip;
            }
        }
        if (first) {
            return first;
        }
    }
    // The looked-up address, or none, in which case handleDatagrams sends nothing.
    return lookedUpAddress();
}

std::optional<QByteArray> DiscoveryService::reply(const QString& ip)
{
    const qint64 now = monotonicMs();
    auto it = cachedReplies_.find(ip);
    // A reply is rebuilt once it is older than replyCacheTime. Clearing the whole cache at 64
    // entries keeps it bounded.
    if (it == cachedReplies_.end() || now - it->atMs > config_.replyCacheTime.count()) {
        if (cachedReplies_.size() >= 64) {
            cachedReplies_.clear(); // the computer's own addresses: a handful at most
        }
        it = cachedReplies_.insert(ip, Cached{makeDiscoveryReply(ip), now});
    }
    return it->reply;
}

void DiscoveryService::noteUnanswered(const QHostAddress& sender)
{
    ++unanswered_;
    // Distinct sources stop being added at maxTrackedAddresses, but every refused probe is still
    // counted.
    if (unansweredSources_.size() < config_.maxTrackedAddresses) {
        unansweredSources_.insert(sender.toString());
    }
    // While a summary is pending, later refusals neither restart nor postpone it, so the line
    // comes one interval after the first refusal.
    if (summaryTimer_ && summaryTimer_->isActive()) {
        return;
    }
    if (!summaryTimer_) {
        summaryTimer_ = std::make_unique<QTimer>();
        summaryTimer_->setSingleShot(true);
        QObject::connect(summaryTimer_.get(), &QTimer::timeout, summaryTimer_.get(), [this] {
            // Logs the count and the number of distinct sources, then resets both for the next
            // period.
            logWarn(LogCategory::Discovery, QStringLiteral("最近有 %1 个发现探测超出频率限制，未回复（来源 %2 个）")
                                                .arg(unanswered_)
                                                .arg(unansweredSources_.size()));
            unanswered_ = 0;
            unansweredSources_.clear();
        });
    }
    summaryTimer_->start(config_.dropSummaryInterval);
}

std::optional<QByteArray> DiscoveryService::makeDiscoveryReply(const QString& ip) const
{
    if (!webSocketPortSnapshot_) {
        return std::nullopt;
    }
    const QString name = HostInfo::localizedName();
    // Settings are read each time a reply is built. A missing user id becomes an empty string and
    // a missing save time becomes "0", and every value is sent as a string.
    const auto savedAt = Settings::UserIDSavedAt.stored();
    QJsonObject reply;
    reply.insert(QStringLiteral("protocol"), QStringLiteral("tarnovelle-discovery-v1"));
    reply.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Tarnovelle") : name);
    reply.insert(QStringLiteral("ip"), ip);
    reply.insert(QStringLiteral("port"), QString::number(*webSocketPortSnapshot_));
    reply.insert(QStringLiteral("path"), QStringLiteral("/ws"));
    reply.insert(QStringLiteral("user_id"),
                 Settings::UserID.stored().value_or(QString()));
    reply.insert(QStringLiteral("user_id_saved_at"), QString::number(savedAt.value_or(0)));
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace tn
