#include "platform/linux/boot_clock_scheduler.h"
#include "platform/linux/helper_relauncher.h"
#include "platform/linux/process_installer.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

using namespace tn;

namespace {

// The fake installer with scripted output; it records the arguments that reach it.
struct InstallerRig {
    QTemporaryDir dir;
    QString record = dir.filePath(QStringLiteral("argv"));

    std::optional<InstallerRun> run(const QStringList& script, const QString& packagePath, ProcessInstallerConfig config = {})
    {
        config.program = QStringLiteral(FAKE_INSTALLER_BIN);
        config.argumentsBeforePath = script + QStringList{QStringLiteral("--record"), record, QStringLiteral("--")};
        ProcessInstaller installer(config);
        std::optional<InstallerRun> result;
        installer.install(packagePath, [&](InstallerRun r) { result = std::move(r); });
        test::waitFor([&] { return result.has_value(); });
        return result;
    }
    QList<QByteArray> recorded() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QList<QByteArray> args = f.readAll().split('\0');
        args.removeLast(); // after the last NUL
        return args;
    }
};

} // namespace

TEST(ProcessInstaller, ReportsStatusAndBothStreamsAndHandsThePathOverAsOneArgument)
{
    InstallerRig rig;
    const QString hostile = rig.dir.filePath(QStringLiteral("a \"b\" $(touch pwned); c'd\n.deb"));
    const auto run = rig.run({QStringLiteral("--exit"), QStringLiteral("1"), QStringLiteral("--stderr"),
                              QStringLiteral("Request dismissed\n"), QStringLiteral("--stdout"), QStringLiteral("out")},
                             hostile);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->launched);
    EXPECT_EQ(run->program, "fake-installer");
    EXPECT_EQ(run->exitStatus, 1);
    EXPECT_TRUE(run->normalExit);
    EXPECT_EQ(run->standardError, "Request dismissed\n");
    EXPECT_EQ(run->standardOutput, "out");
    EXPECT_EQ(rig.recorded(), QList<QByteArray>{hostile.toUtf8()});
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

TEST(ProcessInstaller, ALargeOutputCannotStallTheInstallerAndOnlyItsEndIsKept)
{
    InstallerRig rig;
    ProcessInstallerConfig config;
    config.maxKeptBytes = 4096;
    const auto run = rig.run({QStringLiteral("--flood"), QStringLiteral("1048576"), QStringLiteral("--stderr"), QStringLiteral("done")},
                             QStringLiteral("/x.deb"), config);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitStatus, 0);
    EXPECT_EQ(run->standardOutput.size(), 4096);
    EXPECT_EQ(run->standardError.size(), 4096);
    EXPECT_TRUE(run->standardError.endsWith("done"));
}

TEST(ProcessInstaller, AProgramThatCannotStartIsALaunchFailure)
{
    ProcessInstallerConfig config;
    config.program = QStringLiteral("/nonexistent/pkexec");
    ProcessInstaller installer(config);
    std::optional<InstallerRun> result;
    installer.install(QStringLiteral("/x.deb"), [&](InstallerRun r) { result = std::move(r); });
    ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(result->launched);
    EXPECT_FALSE(result->launchError.isEmpty());
    EXPECT_EQ(result->program, "pkexec");
}

TEST(HelperRelauncher, RefusesWhatItCannotRun)
{
    EXPECT_FALSE(HelperRelauncher(QStringLiteral("/nonexistent/helper")).arrange(1, QStringLiteral("/bin/true")).ok());
    HelperRelauncher relauncher{QStringLiteral(RELAUNCH_HELPER_BIN)};
    EXPECT_FALSE(relauncher.arrange(0, QStringLiteral("/bin/true")).ok());
    EXPECT_FALSE(relauncher.arrange(1, QStringLiteral("relative/app")).ok());
}

TEST(BootClockScheduler, RunsDueWorkOnceAndNeverCancelledWork)
{
    BootClockScheduler& scheduler = BootClockScheduler::shared();
    const qint64 start = scheduler.nowMs();
    int ran = 0;
    int cancelledRan = 0;
    ScheduledTask task = scheduler.schedule(Ms{20}, [&] { ++ran; });
    ScheduledTask cancelled = scheduler.schedule(Ms{10}, [&] { ++cancelledRan; });
    ScheduledTask now = scheduler.schedule(Ms{0}, [&] { ++ran; });
    cancelled.reset();
    ASSERT_TRUE(test::waitFor([&] { return ran == 2; }));
    EXPECT_GE(scheduler.nowMs() - start, 20);
    test::processEvents();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(cancelledRan, 0);
}
