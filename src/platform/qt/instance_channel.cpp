#include "platform/qt/instance_channel.h"

#include "core/app_logger.h"
#include "core/app_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace tn {

namespace {

const QString kCategory = QStringLiteral("App");
constexpr int kPeerTimeoutMs = 3000;

// The user id of the process at the other end of a local socket; -1 when unknown.
long peerUid(qintptr descriptor)
{
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        return -1;
    }
    return static_cast<long>(cred.uid);
}

// The files of a request: absolute local paths only; null when the request is not one.
std::optional<QStringList> parseRequest(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QLatin1String("files")).isArray()) {
        return std::nullopt;
    }
    QStringList files;
    for (const QJsonValue& value : doc.object().value(QLatin1String("files")).toArray()) {
        const QString path = value.toString();
        if (!value.isString() || !QDir::isAbsolutePath(path) || path.contains(QChar(0))) {
            return std::nullopt;
        }
        files << QDir::cleanPath(path);
    }
    return files;
}

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
{
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::defaultSocketPath()
{
    // A folder of its own: the private store of sent content beside it is emptied at every start.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = runtime.isEmpty()
        ? QDir::tempPath() + QStringLiteral("/tarnovelle-instance-") + QString::number(::getuid())
        : runtime + QStringLiteral("/tarnovelle-instance");
    // Anyone may plant a link or a file under that name in a shared temporary folder: it is claimed
    // without following links, else this launch listens in a fresh folder of its own (and so cannot
    // meet another launch, rather than use or change what someone else put there).
    if (!AppPaths::claimPrivateFolder(folder)) {
        const QString fresh = AppPaths::makeFreshPrivateFolder(QStringLiteral("tarnovelle-instance-"));
        if (fresh.isEmpty()) {
            logWarn(kCategory, QStringLiteral("单实例目录不可用：") + folder);
            return {};
        }
        logWarn(kCategory, QStringLiteral("单实例目录不可用（%1），改用 %2").arg(folder, fresh));
        folder = fresh;
    }
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(AppPaths::configDir()), QCryptographicHash::Sha256);
    return folder + QStringLiteral("/instance-") + QString::fromLatin1(digest.toHex().left(16));
}

bool InstanceChannel::forward(const QStringList& files, int timeoutMs)
{
    if (socketPath_.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    if (peerUid(socket.socketDescriptor()) != static_cast<long>(::getuid())) {
        logWarn(kCategory, QStringLiteral("单实例套接字属于其他用户，忽略"));
        return false;
    }
    QJsonObject request;
    request.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine().trimmed() == "ok";
}

bool InstanceChannel::listen()
{
    if (socketPath_.isEmpty()) {
        return false;
    }
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::acceptPending);
    }
    if (server_->listen(socketPath_)) {
        return true;
    }
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // No instance answered on it (forward() failed first): a socket file left behind.
        QLocalServer::removeServer(socketPath_);
        if (server_->listen(socketPath_)) {
            return true;
        }
    }
    logWarn(kCategory, QStringLiteral("单实例监听失败：") + server_->errorString());
    return false;
}

bool InstanceChannel::isListening() const
{
    return server_ && server_->isListening();
}

void InstanceChannel::acceptPending()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUid(socket->socketDescriptor()) != static_cast<long>(::getuid())) {
            logWarn(kCategory, QStringLiteral("拒绝其他用户的单实例请求"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its line is dropped after a while.
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxRequestBytes) {
                    logWarn(kCategory, QStringLiteral("单实例请求过大，已忽略"));
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(MaxRequestBytes + 1);
            const std::optional<QStringList> files = parseRequest(line.trimmed());
            if (!files) {
                logWarn(kCategory, QStringLiteral("单实例请求格式无效，已忽略"));
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit activationRequested(*files);
        });
    }
}

} // namespace tn
