#include "platform/qt/instance_channel.h"
#include "core/unique_fd.h"
#include "support/exhausted_descriptors.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <future>
#include <latch>
#include <memory>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tn;

namespace {

// Forwards from another thread (as a second launch would, from another process) while this thread
// serves the event loop.
bool forwardFromAnotherLaunch(const QString& path, const QStringList& files)
{
    auto result = std::async(std::launch::async, [path, files] { return InstanceChannel(path).forward(files, 2000); });
    test::waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

// Sends raw bytes from another thread and answers what came back.
QByteArray sendRaw(const QString& path, const QByteArray& bytes)
{
    auto result = std::async(std::launch::async, [path, bytes] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(2000)) {
            return QByteArray("no connection");
        }
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        socket.waitForReadyRead(1000);
        return socket.readAll();
    });
    test::waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

// The mode bits of a path itself (a link is not followed).
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return address;
}

// A socket bound to the path; listening (but never accepting) when asked, else closed again, which
// leaves the file behind as a copy that is gone would. -1 when it cannot be made.
int bindSocket(const QString& path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || (listening && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    if (!listening) {
        ::close(fd);
        return 0;
    }
    return fd;
}

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Sets an environment variable (or unsets it: null) for the life of the object.
class EnvironmentGuard {
public:
    EnvironmentGuard(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~EnvironmentGuard() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

TEST(InstanceChannel, ASecondLaunchHandsItsFilesToTheFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    EXPECT_FALSE(InstanceChannel(path).forward({}, 200)); // nobody listens yet

    // A socket file left behind by an instance that is gone does not stop the next one.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    InstanceChannel first(path);
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &InstanceChannel::activationRequested);
    EXPECT_TRUE(forwardFromAnotherLaunch(path, {QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/b.pdf")}));
    ASSERT_TRUE(test::waitFor([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests[0][0].toStringList(), (QStringList{"/tmp/a.png", "/tmp/b.pdf"}));

    EXPECT_TRUE(forwardFromAnotherLaunch(path, {})); // no files: only show the window
    ASSERT_TRUE(test::waitFor([&] { return requests.size() == 2; }));
    EXPECT_TRUE(requests[1][0].toStringList().isEmpty());
}

TEST(InstanceChannel, RefusesRequestsThatAreNotAbsoluteLocalPaths)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    InstanceChannel first(path);
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &InstanceChannel::activationRequested);
    for (const QByteArray& bad : {QByteArray("{\"files\":[\"relative/x\"]}\n"), QByteArray("{\"files\":[1]}\n"),
                                  QByteArray("[\"/tmp/x\"]\n"), QByteArray("not json\n"),
                                  QByteArray(InstanceChannel::MaxRequestBytes + 10, 'x')}) {
        EXPECT_EQ(sendRaw(path, bad), QByteArray()) << bad.left(40).constData();
    }
    test::processEvents();
    EXPECT_EQ(requests.size(), 0);
}

TEST(InstanceChannel, ClaimsItsFolderInTheTemporaryFolderWithoutFollowingWhatOthersPlantedThere)
{
    enum class Plant { nothing, linkToVictim, file, openFolderOfOurs };
    struct Case {
        Plant plant;
        bool usesTheName; // else a fresh folder of its own
    };
    const Case cases[] = {
        {Plant::nothing, true},
        {Plant::linkToVictim, false},
        {Plant::file, false},
        {Plant::openFolderOfOurs, true}, // made owner-only
    };
    for (const Case& c : cases) {
        QTemporaryDir temp;
        QTemporaryDir home;
        const QString victim = home.filePath(QStringLiteral("Pictures"));
        ASSERT_TRUE(QDir().mkdir(victim));
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0755), 0);
        EnvironmentGuard tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        EnvironmentGuard runtime("XDG_RUNTIME_DIR", QByteArray());
        const QString name = QDir(QDir::tempPath()).filePath(QStringLiteral("tarnovelle-instance-%1").arg(::getuid()));
        switch (c.plant) {
        case Plant::nothing: break;
        case Plant::linkToVictim: ASSERT_TRUE(QFile::link(victim, name)); break;
        case Plant::file: ASSERT_TRUE(QFile(name).open(QIODevice::WriteOnly)); break;
        case Plant::openFolderOfOurs:
            ASSERT_TRUE(QDir().mkdir(name));
            ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0755), 0);
            break;
        }

        const QString socket = InstanceChannel::defaultSocketPath();
        ASSERT_FALSE(socket.isEmpty()) << int(c.plant);
        const QString folder = QFileInfo(socket).absolutePath();
        EXPECT_EQ(folder == name, c.usesTheName) << int(c.plant);
        EXPECT_TRUE(folder.startsWith(temp.path())) << folder.toStdString();
        EXPECT_FALSE(QFileInfo(folder).isSymLink());
        EXPECT_EQ(modeOf(folder), mode_t(0700)) << int(c.plant);
        EXPECT_EQ(modeOf(victim), mode_t(0755)); // what a link points at is never changed

        InstanceChannel first(socket);
        ASSERT_TRUE(first.listen()); // the launch still runs, in its own folder
        EXPECT_TRUE(QDir(victim).isEmpty());
    }
}

namespace {

// This process's CPU time so far, in milliseconds.
qint64 cpuMs()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

// A later launch knocks while the first has no descriptor left: the first cannot take the connection
// then, keeps listening without spinning, and answers once descriptors are back; so does the next launch.
TEST(InstanceChannel, KeepsListeningThroughAMomentWithoutDescriptors)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    InstanceChannel first(path, InstanceChannel::Config{Ms{100}});
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &InstanceChannel::activationRequested);

    // The knocking launch's socket is made while there is room; it connects once there is none.
    const int knock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(knock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    {
        test::ExhaustedDescriptors exhausted;
        ASSERT_TRUE(exhausted.ok());
        ASSERT_EQ(::connect(knock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        const qint64 cpuBefore = cpuMs();
        QElapsedTimer wall;
        wall.start();
        test::waitFor([] { return false; }, 500);
        EXPECT_LT(cpuMs() - cpuBefore, wall.elapsed() / 2) << "the pending connection keeps the thread busy";
        EXPECT_TRUE(first.isListening());
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(requests.size(), 0);
    }

    const QByteArray request = "{\"files\":[\"/tmp/a.png\"]}\n";
    ASSERT_EQ(::send(knock, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    QByteArray answer;
    ASSERT_TRUE(test::waitFor([&] {
        char buffer[16];
        const ssize_t n = ::recv(knock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            answer.append(buffer, n);
        }
        return answer.endsWith('\n');
    }));
    ::close(knock);
    EXPECT_EQ(answer, "ok\n");
    ASSERT_TRUE(test::waitFor([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests[0][0].toStringList(), QStringList{QStringLiteral("/tmp/a.png")});

    EXPECT_TRUE(forwardFromAnotherLaunch(path, {}));
    EXPECT_TRUE(test::waitFor([&] { return requests.size() == 2; }));
}

// A launch that comes between another's taking the name and its listening (the lock is held, no socket is
// there yet) waits for it and hands its files over; it does not end as if a copy did not answer.
TEST(InstanceChannel, ALaunchThatFindsTheNameHeldBeforeAnyoneListensWaitsForTheListener)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    InstanceChannel first(path);
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &InstanceChannel::activationRequested);
    // The copy holds the lock; its socket is put aside, as before it listens.
    const QByteArray socketName = QFile::encodeName(path);
    const QByteArray aside = socketName + ".aside";
    ASSERT_EQ(::rename(socketName.constData(), aside.constData()), 0);
    const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), (socketName + ".lock").constData(), IN_OPEN), 0);

    auto launched = std::async(std::launch::async, [path] {
        return InstanceChannel(path, InstanceChannel::Config{Ms{100}, Ms{30000}}).launch({QStringLiteral("/tmp/a.png")});
    });
    // The launch opens the lock file once it has found nobody listening: from then on it knows the name is held.
    ASSERT_TRUE(test::waitFor([&] {
        char events[4096];
        return ::read(watch.get(), events, sizeof events) > 0;
    }));
    ASSERT_EQ(::rename(aside.constData(), socketName.constData()), 0);
    ASSERT_TRUE(test::waitFor([&] { return launched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_EQ(launched.get(), InstanceChannel::Launch::HandedOver);
    ASSERT_TRUE(test::waitFor([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests[0][0].toStringList(), QStringList{QStringLiteral("/tmp/a.png")});
}

// A copy that listens but does not answer (stopped, swapping, out of descriptors) is never joined by a
// second: the launch waits for its answer, then ends with a line saying so, and the name stays the copy's.
// A socket file nothing listens on is taken over.
TEST(InstanceChannel, ALaunchTakesOverOnlyASocketThatNothingListensOn)
{
    enum class There { copyNotServing, listenerNeverAccepting, socketLeftBehind, fileLeftBehind };
    struct Case {
        There there;
        InstanceChannel::Launch launch;
    };
    const Case cases[] = {
        {There::copyNotServing, InstanceChannel::Launch::Unanswered},
        {There::listenerNeverAccepting, InstanceChannel::Launch::Unanswered},
        {There::socketLeftBehind, InstanceChannel::Launch::Run},
        {There::fileLeftBehind, InstanceChannel::Launch::Run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.there));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        // Its events are not served while the launch blocks this thread: as good as stopped.
        std::unique_ptr<InstanceChannel> copy;
        int listener = -1;
        switch (c.there) {
        case There::copyNotServing:
            copy = std::make_unique<InstanceChannel>(path);
            ASSERT_TRUE(copy->listen());
            break;
        case There::listenerNeverAccepting:
            listener = bindSocket(path, true);
            ASSERT_GE(listener, 0);
            break;
        case There::socketLeftBehind: ASSERT_EQ(bindSocket(path, false), 0); break;
        case There::fileLeftBehind: ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly)); break;
        }
        const ino_t before = inodeOf(path);

        test::LogCapture log;
        InstanceChannel launch(path, InstanceChannel::Config{Ms{100}, Ms{1500}});
        EXPECT_EQ(launch.launch({QStringLiteral("/tmp/a.png")}), c.launch);
        if (c.launch == InstanceChannel::Launch::Unanswered) {
            EXPECT_FALSE(launch.isListening());
            EXPECT_FALSE(launch.listen());
            EXPECT_EQ(inodeOf(path), before);
            EXPECT_TRUE(log.contains(QStringLiteral("已有实例在运行，但 1.5 秒内没有应答，本次启动结束"))) << log.messages().join('\n').toStdString();
        } else {
            EXPECT_TRUE(launch.isListening());
            EXPECT_TRUE(forwardFromAnotherLaunch(path, {}));
        }
        if (copy) {
            // Back at work, the copy still answers.
            EXPECT_TRUE(forwardFromAnotherLaunch(path, {}));
        }
        if (listener >= 0) {
            ::close(listener);
        }
    }
}

// Launches at the same moment find a socket file left behind: one takes it over, the others do not.
TEST(InstanceChannel, OfLaunchesAtTheSameMomentOneListens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    ASSERT_EQ(bindSocket(path, false), 0);
    constexpr int kLaunches = 8;
    std::latch start(kLaunches);
    std::latch tried(kLaunches);
    std::atomic<int> listening{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kLaunches; ++i) {
        threads.emplace_back(QThread::create([&] {
            InstanceChannel launch(path);
            start.arrive_and_wait();
            listening += launch.listen() ? 1 : 0;
            tried.arrive_and_wait(); // the one that listens still does while the others try
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->wait(QDeadlineTimer(30000)));
    }
    EXPECT_EQ(listening.load(), 1);
}

// A newer copy took the name over (its file replaced the older copy's): the older copy, ending, leaves it.
TEST(InstanceChannel, AnEndingCopyLeavesTheNameTakenOverByAnother)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance"));
    auto older = std::make_unique<InstanceChannel>(path);
    ASSERT_TRUE(older->listen());
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    const int newer = bindSocket(path, true);
    ASSERT_GE(newer, 0);
    const ino_t newerInode = inodeOf(path);
    older.reset();
    EXPECT_EQ(inodeOf(path), newerInode);
    ::close(newer);
}
