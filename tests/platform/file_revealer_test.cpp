/*
 * Checks how FileRevealerLinux shows a file: it asks a file manager, through
 * org.freedesktop.FileManager1 ShowItems, to show the file's URI, and otherwise opens the
 * containing folder through the callback it was given. Each bus test starts its own dbus-daemon,
 * reads the address it prints, and connects a named client and, where needed, a fake file manager
 * that records the URIs and startup id it received. Without a connected bus the fallback runs
 * before reveal returns.
 */
#include "platform/linux/file_revealer_linux.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tn;

namespace {

// The file manager's side of org.freedesktop.FileManager1, recording what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    // Starts as a non-empty marker so the test can tell that ShowItems really set it to an empty
    // id.
    QString startupId = QStringLiteral("unset");

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shown << uris;
        this->startupId = startupId;
    }
};

// A private session bus for the test.
struct PrivateBus : ::testing::Test {
    QProcess daemon;
    QString address;

    void SetUp() override
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // --print-address=1 writes the bus address to standard output, and --nofork keeps the
        // daemon a child of this process so TearDown can stop it.
        daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(test::waitFor([&] { return daemon.canReadLine() || daemon.waitForReadyRead(10); }));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(2000);
        }
    }
    QDBusConnection connect(const QString& name)
    {
        // Qt keeps one connection per name, so the service and the client need different names to
        // be separate peers.
        QDBusConnection c = QDBusConnection::connectToBus(address, name);
        EXPECT_TRUE(c.isConnected()) << c.lastError().message().toStdString();
        return c;
    }
};

} // namespace

TEST_F(PrivateBus, RevealAsksTheFileManagerForTheFileUri)
{
    QDBusConnection service = connect(QStringLiteral("fm"));
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QStringList opened;
    FileRevealerLinux revealer(connect(QStringLiteral("client")), [&](const QUrl& folder) {
        opened << folder.toString();
        return true;
    });
    revealer.reveal(QStringLiteral("/tmp/store/Files/报告 #1.pdf"));
    ASSERT_TRUE(test::waitFor([&] { return !manager.shown.isEmpty(); }));
    // The path goes out percent-encoded as UTF-8: the Chinese characters become byte escapes, the
    // space %20 and # %23, which would otherwise start a fragment.
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///tmp/store/Files/%E6%8A%A5%E5%91%8A%20%231.pdf")});
    EXPECT_EQ(manager.startupId, QString());
    // Events are run once more so that a late fallback would still show up before the check.
    test::processEvents();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PrivateBus, WithoutAFileManagerTheFolderIsOpened)
{
    QStringList opened;
    FileRevealerLinux revealer(connect(QStringLiteral("lonely")), [&](const QUrl& folder) {
        opened << folder.toLocalFile();
        return true;
    });
    revealer.reveal(QStringLiteral("/tmp/store/Files/a.pdf"));
    ASSERT_TRUE(test::waitFor([&] { return !opened.isEmpty(); }));
    // No service owns the name, so the call fails and the callback gets the file's parent folder.
    EXPECT_EQ(opened, QStringList{QStringLiteral("/tmp/store/Files")});
}

TEST(FileRevealer, WithoutABusTheFolderIsOpenedAtOnce)
{
    QStringList opened;
    FileRevealerLinux revealer(QDBusConnection(QStringLiteral("not connected")), [&](const QUrl& folder) {
        opened << folder.toLocalFile();
        return true;
    });
    revealer.reveal(QStringLiteral("/tmp/store/Files/a.pdf"));
    // Checked right after reveal with no waiting, so the fallback must have run before reveal
    // returned.
    EXPECT_EQ(opened, QStringList{QStringLiteral("/tmp/store/Files")});
}

#include "file_revealer_test.moc"
