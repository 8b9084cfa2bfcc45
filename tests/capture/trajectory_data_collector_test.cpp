// The training-data folders: today's folders, the counts of labelled examples and the reveal.
#include "capture/trajectory_data_collector.h"
#include "support/fake_file_revealer.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tn;

namespace {

// Each test gets a fresh temporary folder as the application support path and a clock fixed to one
// day, so folder names and counts depend only on what the test creates. The fake revealer records
// the paths it is asked to reveal.
struct Collector : ::testing::Test {
    void touch(const QString& relative)
    {
        // Creates an empty file by opening it for writing. Its folder must already exist, or no
        // file is created.
        QFile(root() + QLatin1Char('/') + relative).open(QIODevice::WriteOnly);
    }
    QString root() const { return appSupport.path() + QStringLiteral("/TrainingData"); }

    QTemporaryDir appSupport;
    QDate today{2025, 3, 3};
    test::FakeFileRevealer revealer;
    TrajectoryDataCollector collector{{[this] { return appSupport.path(); }, [this] { return today; }, &revealer}};
    test::LogCapture log;
};

} // namespace

TEST_F(Collector, CreatesTodaysFoldersAndCountsJsonFilesCaseSensitively)
{
    const QString day = root() + QStringLiteral("/2025-03-03");
    QDir().mkpath(day + QStringLiteral("/success/sub.json")); // any entry counts by its name
    // Expected positive count is 3: a.json, .d.json and the folder sub.json. b.JSON is not counted
    // because the match is case-sensitive, and c.txt is not counted because of its extension.
    for (const char* name : {"success/a.json", "success/b.JSON", "success/c.txt", "success/.d.json"}) {
        touch(QStringLiteral("2025-03-03/") + QString::fromLatin1(name));
    }
    collector.startCollecting();
    EXPECT_TRUE(QDir(day + QStringLiteral("/other")).exists());
    EXPECT_EQ(collector.todayDir.get(), day);
    EXPECT_EQ(collector.positiveCount.get(), 3);
    EXPECT_EQ(collector.negativeCount.get(), 0);
    EXPECT_EQ(log.messages(QStringLiteral("数据采集")),
              QStringList{QStringLiteral("数据采集已启动，今日目录：%1，已有 3 正 / 0 负").arg(day)});

    // A second start the same day counts again; a stop keeps the values.
    touch(QStringLiteral("2025-03-03/other/x.json"));
    // The file added to other is seen only after a restart. The count stays 0 after the stop, so
    // stopping does not rescan, and becomes 1 after the next start, so every start rescans.
    collector.stopCollecting();
    EXPECT_EQ(collector.negativeCount.get(), 0);
    collector.startCollecting();
    EXPECT_EQ(collector.negativeCount.get(), 1);
    // Once collection has started, the reveal targets today's folder rather than the root.
    collector.revealTrainingData();
    EXPECT_EQ(revealer.revealed, QStringList{day});
}

TEST_F(Collector, RevealsTheRootBeforeAnyStartAndCreatesIt)
{
    ASSERT_FALSE(QDir(root()).exists());
    collector.revealTrainingData();
    EXPECT_TRUE(QDir(root()).exists());
    EXPECT_EQ(revealer.revealed, QStringList{root()});
    EXPECT_EQ(collector.positiveCount.get(), 0);
    EXPECT_TRUE(collector.todayDir.get().isEmpty());
    // Counting a day folder that does not exist gives zero rather than an error.
    EXPECT_EQ(TrajectoryDataCollector::countSavedSamples(root() + QStringLiteral("/2025-03-03")).positive, 0);

    // Without an Application Support folder nothing happens.
    TrajectoryDataCollector homeless({[] { return QString(); }, {}, &revealer});
    // With an empty support path, neither call creates a folder or reveals anything, so the
    // revealer still holds only the one entry from above.
    homeless.startCollecting();
    homeless.revealTrainingData();
    EXPECT_EQ(revealer.revealed.size(), 1);
    EXPECT_TRUE(homeless.todayDir.get().isEmpty());
}
