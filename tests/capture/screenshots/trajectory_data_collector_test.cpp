// The training-data folders under this test program's own Application Support: today's folders and the
// counts of labelled examples.
#include "capture/screenshots/trajectory_data_collector.h"
#include "core/app_paths.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace tn;

namespace {

struct Collector : ::testing::Test {
    Collector() { QDir(root()).removeRecursively(); }

    static QString root() { return AppPaths::appSupport() + QStringLiteral("/TrainingData"); }
    static void touch(const QString& relative)
    {
        QDir().mkpath(QFileInfo(root() + QLatin1Char('/') + relative).path());
        QFile(root() + QLatin1Char('/') + relative).open(QIODevice::WriteOnly);
    }

    QDate today{2025, 3, 3};
    TrajectoryDataCollector collector{{[this] { return today; }}};
    test::LogCapture log;
};

} // namespace

TEST_F(Collector, CreatesTodaysFoldersAndCountsJsonFilesCaseSensitively)
{
    const QString day = root() + QStringLiteral("/2025-03-03");
    QDir().mkpath(day + QStringLiteral("/success/sub.json")); // any entry counts by its name
    for (const char* name : {"success/a.json", "success/b.JSON", "success/c.txt", "success/.d.json"}) {
        touch(QStringLiteral("2025-03-03/") + QString::fromLatin1(name));
    }
    collector.startCollecting();
    EXPECT_TRUE(QDir(day + QStringLiteral("/other")).exists());
    EXPECT_EQ(collector.todayDir, day);
    EXPECT_EQ(collector.positiveCount, 3);
    EXPECT_EQ(collector.negativeCount, 0);
    EXPECT_EQ(log.messages(QStringLiteral("数据采集")),
              QStringList{QStringLiteral("数据采集已启动，今日目录：%1，已有 3 正 / 0 负").arg(day)});

    // A second start the same day counts again; a stop keeps the values.
    touch(QStringLiteral("2025-03-03/other/x.json"));
    collector.stopCollecting();
    EXPECT_EQ(collector.negativeCount, 0);
    collector.startCollecting();
    EXPECT_EQ(collector.negativeCount, 1);
    EXPECT_EQ(collector.todayDir, day);
}

TEST_F(Collector, BeforeAnyStartThereAreNoCountsAndTheRootIsMadeOnRequest)
{
    EXPECT_EQ(collector.positiveCount, 0);
    EXPECT_TRUE(collector.todayDir.isEmpty());
    ASSERT_FALSE(QDir(root()).exists());
    EXPECT_EQ(TrajectoryDataCollector::trainingDataDirectory(), root());
    EXPECT_TRUE(QDir(root()).exists());
    EXPECT_EQ(QFileInfo(root()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(TrajectoryDataCollector::countSavedSamples(root() + QStringLiteral("/2025-03-03")).positive, 0);
}
