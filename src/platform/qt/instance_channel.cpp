#include "platform/qt/instance_channel.h"

#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/unique_fd.h"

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
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

// The address of a socket path; null when the path does not fit.
std::optional<sockaddr_un> socketAddress(const QByteArray& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return address;
}

UniqueFd localSocket()
{
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Connects a non-blocking local socket: 0, or the error. A socket file whose listener is gone refuses
// (ECONNREFUSED); a listener whose backlog is full, one that takes nothing, answers EAGAIN.
int connectTo(int fd, const sockaddr_un& address)
{
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// Waits until the socket is ready for events; false when the deadline came first.
bool waitUntilReady(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, int(qMin<qint64>(deadline.remainingTime(), 60000)));
        if (n >= 0) {
            return n > 0;
        }
        if (errno != EINTR) {
            return true; // the send or read that follows meets the error
        }
    }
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
    // Last: a launch that takes the lock next finds no listener here.
    ::close(std::exchange(lock_, -1));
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

InstanceChannel::Launch InstanceChannel::launch(const QStringList& files)
{
    const QDeadlineTimer deadline(config_.answerWait);
    for (;;) {
        const Handover handover = handOver(files, deadline);
        if (handover == Handover::Taken) {
            return Launch::HandedOver;
        }
        if (handover == Handover::NobodyListens) {
            if (claim() != Claim::Held) {
                return Launch::Run;
            }
            // Another launch holds the name and is about to listen: the files go to it.
            if (!deadline.hasExpired()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        }
        logError(kCategory, QStringLiteral("已有实例在运行，但 %1 秒内没有应答，本次启动结束").arg(config_.answerWait.count() / 1000.0));
        return Launch::Unanswered;
    }
}

bool InstanceChannel::forward(const QStringList& files, int timeoutMs)
{
    return handOver(files, QDeadlineTimer(timeoutMs)) == Handover::Taken;
}

InstanceChannel::Handover InstanceChannel::handOver(const QStringList& files, const QDeadlineTimer& deadline) const
{
    const std::optional<sockaddr_un> address = socketAddress(QFile::encodeName(socketPath_));
    if (!address) {
        return Handover::NobodyListens;
    }
    const UniqueFd socket = localSocket();
    if (!socket.valid()) {
        return Handover::NobodyListens;
    }
    for (;;) {
        const int error = connectTo(socket.get(), *address);
        if (error == 0) {
            break;
        }
        if (error != EAGAIN) {
            return Handover::NobodyListens; // no socket file, or one that nothing listens on
        }
        // A full backlog: a copy listens and takes nothing.
        if (deadline.hasExpired()) {
            return Handover::NoAnswer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (peerUid(socket.get()) != static_cast<long>(::getuid())) {
        logWarn(kCategory, QStringLiteral("单实例套接字属于其他用户，忽略"));
        return Handover::NobodyListens;
    }

    QJsonObject request;
    request.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(socket.get(), bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
        } else if (errno == EAGAIN) {
            if (!waitUntilReady(socket.get(), POLLOUT, deadline)) {
                return Handover::NoAnswer;
            }
        } else if (errno != EINTR) {
            return Handover::NobodyListens; // it closed: the copy is ending
        }
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 64) {
        char buffer[64];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitUntilReady(socket.get(), POLLIN, deadline)) {
                return Handover::NoAnswer;
            }
        } else if (n == 0 || errno != EINTR) {
            break; // closed without an answer
        }
    }
    return answer.trimmed() == "ok" ? Handover::Taken : Handover::NobodyListens;
}

bool InstanceChannel::listen()
{
    return claim() == Claim::Listening;
}

InstanceChannel::Claim InstanceChannel::claim()
{
    if (socketPath_.isEmpty()) {
        return Claim::Failed;
    }
    if (listener_ >= 0) {
        return Claim::Listening;
    }
    const QByteArray name = QFile::encodeName(socketPath_);
    const std::optional<sockaddr_un> address = socketAddress(name);
    if (!address) {
        logWarn(kCategory, QStringLiteral("单实例监听失败：路径过长"));
        return Claim::Failed;
    }
    const auto failed = [](int error) {
        logWarn(kCategory, QStringLiteral("单实例监听失败：") + errorText(error));
        return Claim::Failed;
    };
    // Whoever holds the lock holds the name: of launches at the same moment, one goes on to listen.
    UniqueFd lock(::open((name + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        return failed(errno);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Claim::Held : failed(errno);
    }
    UniqueFd fd = localSocket();
    if (!fd.valid()) {
        return failed(errno);
    }
    const auto bindName = [&] { return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0; };
    bool bound = bindName();
    if (!bound && errno == EADDRINUSE) {
        // Taken over only when it refuses connections: its copy is gone. One that takes them belongs to a
        // copy that runs, answering or not.
        const UniqueFd probe = localSocket();
        if (!probe.valid()) {
            return failed(errno);
        }
        const int error = connectTo(probe.get(), *address);
        if (error == 0 || error == EAGAIN) {
            return Claim::Held;
        }
        if (error == ECONNREFUSED) {
            ::unlink(name.constData());
        }
        bound = bindName();
    }
    struct stat st {};
    if (!bound || ::chmod(name.constData(), 0600) != 0 || ::lstat(name.constData(), &st) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        const int error = errno;
        if (bound) {
            ::unlink(name.constData());
        }
        return failed(error);
    }
    listener_ = fd.release();
    lock_ = lock.release();
    device_ = quint64(st.st_dev);
    inode_ = quint64(st.st_ino);
    notifier_ = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InstanceChannel::acceptPending);
    return Claim::Listening;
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
