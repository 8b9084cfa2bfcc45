#include "lan/discovery_service.h"

#include "core/main_thread.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "platform/host_info.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QStringDecoder>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>

namespace tn {

DiscoveryService::DiscoveryService(DiscoveryConfig config, AlertHandler alertHandler, AddressLookup lookupAddress)
    : config_(std::move(config))
    , alertHandler_(std::move(alertHandler))
    , lookupAddress_(std::move(lookupAddress))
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
    webSocketPortSnapshot_ = webSocketPort;
    shouldRun_ = true;
    if (!listener_) {
        openListener();
    }
}

void DiscoveryService::stop()
{
    shouldRun_ = false;
    failureAlerted_ = false;
    if (retryTimer_) {
        retryTimer_->stop();
    }
    listener_.reset();
}

void DiscoveryService::openListener()
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), config_.port, QAbstractSocket::DontShareAddress)) {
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
            std::weak_ptr<bool> alive = alive_;
            AlertHandler handler = alertHandler_;
            MainThread::post([alive, handler, text] {
                if (alive.lock() && handler) {
                    handler(text);
                }
            });
        }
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
    QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] { handleDatagrams(); });
    listener_ = std::move(socket);
}

void DiscoveryService::handleDatagrams()
{
    while (listener_ && listener_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = listener_->receiveDatagram();
        if (!datagram.isValid()) {
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(datagram.data());
        if (decoder.hasError() || text.trimmed() != config_.probeText) {
            continue;
        }
        if (const auto reply = makeDiscoveryReply()) {
            listener_->writeDatagram(*reply, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        }
    }
}

std::optional<QByteArray> DiscoveryService::makeDiscoveryReply() const
{
    if (!webSocketPortSnapshot_) {
        return std::nullopt;
    }
    const QString name = HostInfo::localizedName();
    const auto savedAt = Settings::UserIDSavedAt.stored();
    QJsonObject reply;
    reply.insert(QStringLiteral("protocol"), QStringLiteral("tarnovelle-discovery-v1"));
    reply.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Tarnovelle") : name);
    reply.insert(QStringLiteral("ip"), (lookupAddress_ ? lookupAddress_() : std::nullopt).value_or(QStringLiteral("127.0.0.1")));
    reply.insert(QStringLiteral("port"), QString::number(*webSocketPortSnapshot_));
    reply.insert(QStringLiteral("path"), QStringLiteral("/ws"));
    reply.insert(QStringLiteral("user_id"),
                 Settings::UserID.stored().value_or(QString()));
    reply.insert(QStringLiteral("user_id_saved_at"), QString::number(savedAt.value_or(0)));
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace tn
