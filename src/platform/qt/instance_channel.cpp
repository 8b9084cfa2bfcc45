#include "platform/qt/instance_channel.h"

#include "core/app_logger.h"
#include "core/app_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, Config config, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
    , config_(config)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (notifier_) {
            notifier_->setEnabled(true);
            acceptPending();
        }
    });
}

InstanceChannel::~InstanceChannel()
{
    close();
}

void InstanceChannel::close()
{
    retry_.stop();
    delete std::exchange(notifier_, nullptr);
    if (listener_ < 0) {
        return;
    }
    ::close(std::exchange(listener_, -1));
    // The name goes with the listener, unless something else has taken it meanwhile.
    const QByteArray name = QFile::encodeName(socketPath_);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && quint64(st.st_dev) == device_ && quint64(st.st_ino) == inode_) {
        ::unlink(name.constData());
    }
}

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
    if (listener_ >= 0) {
        return true;
    }
    const QByteArray name = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        logWarn(kCategory, QStringLiteral("单实例监听失败：路径过长"));
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logWarn(kCategory, QStringLiteral("单实例监听失败：") + errorText(errno));
        return false;
    }
    const auto bindName = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    bool bound = bindName();
    if (!bound && errno == EADDRINUSE) {
        // No instance answered on it (forward() failed first): a socket file left behind.
        ::unlink(name.constData());
        bound = bindName();
    }
    struct stat st {};
    if (!bound || ::chmod(name.constData(), 0600) != 0 || ::lstat(name.constData(), &st) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        if (bound) {
            ::unlink(name.constData());
        }
        ::close(fd);
        logWarn(kCategory, QStringLiteral("单实例监听失败：") + errorText(error));
        return false;
    }
    listener_ = fd;
    device_ = quint64(st.st_dev);
    inode_ = quint64(st.st_ino);
    notifier_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InstanceChannel::acceptPending);
    return true;
}

bool InstanceChannel::isListening() const
{
    return listener_ >= 0;
}

void InstanceChannel::acceptPending()
{
    while (listener_ >= 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (std::exchange(acceptFailing_, false)) {
                logInfo(kCategory, QStringLiteral("单实例连接恢复接受"));
            }
            serve(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) {
            continue; // a peer that left before it was taken
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        }
        // Out of descriptors or memory, most likely: the connection stays in the backlog, and the socket
        // keeps listening. The next try waits a while, so the pending connection cannot keep this thread busy.
        if (!std::exchange(acceptFailing_, true)) {
            logWarn(kCategory, QStringLiteral("单实例连接暂时无法接受（%1），稍后重试").arg(errorText(error)));
        }
        notifier_->setEnabled(false);
        retry_.start(config_.acceptRetry);
        return;
    }
}

void InstanceChannel::serve(int descriptor)
{
    if (peerUid(descriptor) != static_cast<long>(::getuid())) {
        logWarn(kCategory, QStringLiteral("拒绝其他用户的单实例请求"));
        ::close(descriptor);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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

} // namespace tn
