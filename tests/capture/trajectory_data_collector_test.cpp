// The training-data folders: ISO day names and the counts of labelled samples.
#include "capture/trajectory_data_collector.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tn;

TEST(TrainingDataFolders, NamesDaysByIsoDate)
{
    EXPECT_EQ(TrainingDataFolders::dayFolderName(QDate(2025, 3, 3)), QStringLiteral("2025-03-03"));
}

TEST(TrainingDataFolders, CountsJsonEntriesCaseSensitively)
{
    QTemporaryDir day;
    QDir().mkpath(day.filePath(QStringLiteral("success/sub.json"))); // a folder counts by its name too
    for (const char* name : {"success/a.json", "success/b.JSON", "success/c.txt", "success/.d.json"}) {
        QFile(day.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    }
    // "other" is missing: it counts 0.
    const auto counts = TrainingDataFolders::countSavedSamples(day.path());
    EXPECT_EQ(counts.positive, 3);
    EXPECT_EQ(counts.negative, 0);
}
