#include "platform/qt/instance_channel.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <future>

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
