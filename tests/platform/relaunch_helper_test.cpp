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
    EXPECT_TRUE(tn::test::waitFor([&] { return QFile::exists(marker); }, 5000));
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
    EXPECT_TRUE(tn::test::waitFor([&] { return QFile::exists(marker); }, 5000));

    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("12")}, QStringList{QStringLiteral("x"), QStringLiteral("/bin/true")},
                                    QStringList{QStringLiteral("--poll-ms"), QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("/bin/true")}}) {
        EXPECT_EQ(QProcess::execute(kHelper, args), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}
