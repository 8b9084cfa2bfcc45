#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kHelper = QStringLiteral(RELAUNCH_HELPER_BIN);

// Starts the helper for pid; the "application" it starts is touch, which leaves a marker file.
bool startHelper(qint64 pid, const QString& marker, const QStringList& timing)
{
    return QProcess::startDetached(kHelper, timing + QStringList{QString::number(pid), QStringLiteral("/usr/bin/touch"), marker});
}

} // namespace

TEST(RelaunchHelper, StartsTheProgramOnlyAfterTheWatchedProcessHasEnded)
{
    QTemporaryDir dir;
    // The old application: a process that lives until the test closes its input.
    QProcess old;
    old.start(QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(old.waitForStarted());
    const QString marker = dir.filePath(QStringLiteral("relaunched"));
    ASSERT_TRUE(startHelper(old.processId(), marker, {QStringLiteral("--initial-delay-ms"), QStringLiteral("0"),
                                                     QStringLiteral("--poll-ms"), QStringLiteral("10")}));

    EXPECT_FALSE(tn::test::waitFor([&] { return QFile::exists(marker); }, 300));
    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished());
    EXPECT_TRUE(tn::test::waitFor([&] { return QFile::exists(marker); }));
}

TEST(RelaunchHelper, KeepsItsInitialDelayEvenWhenTheProcessIsAlreadyGoneAndRefusesBadArguments)
{
    QTemporaryDir dir;
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    const QString marker = dir.filePath(QStringLiteral("relaunched"));
    ASSERT_TRUE(startHelper(pid, marker, {QStringLiteral("--initial-delay-ms"), QStringLiteral("400")}));
    EXPECT_FALSE(tn::test::waitFor([&] { return QFile::exists(marker); }, 150));
    EXPECT_TRUE(tn::test::waitFor([&] { return QFile::exists(marker); }));

    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("12")}, QStringList{QStringLiteral("x"), QStringLiteral("/bin/true")},
                                    QStringList{QStringLiteral("--poll-ms"), QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("/bin/true")}}) {
        EXPECT_EQ(QProcess::execute(kHelper, args), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(RelaunchHelper, TakesOnlyProcessIdsThatFitAProcessId)
{
    struct Case {
        const char* pid;
        int exitCode; // 2: refused; 0: the program ran (no such process: nothing to wait for)
    };
    const Case cases[] = {
        {"4294967297", 2}, // would wrap around to process 1 and wait for ever
        {"2147483648", 2},
        {"99999999999999999999", 2},
        {"0", 2},
        {"-1", 2},
        {"12x", 2},
        {"2147483647", 0},
    };
    for (const Case& c : cases) {
        QProcess helper;
        helper.start(kHelper, {QStringLiteral("--initial-delay-ms"), QStringLiteral("0"), QString::fromLatin1(c.pid),
                               QStringLiteral("/bin/true")});
        if (!helper.waitForFinished(5000)) { // waiting for a process that is not the one meant
            helper.kill();
            helper.waitForFinished();
            ADD_FAILURE() << c.pid << " was taken for a live process";
            continue;
        }
        EXPECT_EQ(helper.exitCode(), c.exitCode) << c.pid;
    }
}
