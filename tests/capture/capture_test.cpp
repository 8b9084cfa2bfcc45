// The capture services the runtime starts: the collector's folders, the modes.
#include "capture/capture_modes.h"
#include "capture/capture_services.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>

using namespace tn;

TEST(TrajectoryDataCollector, CreatesTodaysFoldersAndCountsTheSamples)
{
    TrajectoryDataCollector collector;
    const QString day = TrajectoryDataCollector::trainingDataDirectory() + QLatin1Char('/')
        + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QDir().mkpath(day + QStringLiteral("/success"));
    for (const char* name : {"/success/a.json", "/success/b.json", "/success/c.txt"}) {
        QFile f(day + QString::fromLatin1(name));
        f.open(QIODevice::WriteOnly);
    }
    test::LogCapture log;
    collector.startCollecting();
    EXPECT_TRUE(QDir(day + QStringLiteral("/other")).exists());
    EXPECT_EQ(collector.todayDir, day);
    EXPECT_EQ(collector.positiveCount, 2);
    EXPECT_EQ(collector.negativeCount, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("数据采集已启动，今日目录：%1，已有 2 正 / 0 负").arg(day)));
}

TEST(CaptureModes, StoreTheirRawValues)
{
    SettingsStore::installShared(SettingsStore::inMemory());
    const QString key = Settings::ScreenshotMode.key();
    for (auto [mode, raw] : std::vector<std::pair<ScreenshotMode, const char*>>{
             {ScreenshotMode::RuleBased, "rule"}, {ScreenshotMode::MlBased, "ml"}, {ScreenshotMode::ContentAware, "content_aware"}}) {
        persistScreenshotMode(mode);
        EXPECT_EQ(SettingsStore::shared().string(key), QString::fromLatin1(raw));
    }
    EXPECT_EQ(rawValue(DocumentSyncMode::TextOnly), QStringLiteral("textOnly"));
    EXPECT_EQ(rawValue(DocumentSyncMode::FileOnly), QStringLiteral("fileOnly"));
}

TEST(CaptureModes, ComeBackOnlyFromTheirExactRawValues)
{
    for (const ScreenshotMode mode : allScreenshotModes()) {
        EXPECT_EQ(screenshotModeFromRaw(rawValue(mode)), mode);
    }
    for (const DocumentSyncMode mode : allDocumentSyncModes()) {
        EXPECT_EQ(documentSyncModeFromRaw(rawValue(mode)), mode);
    }
    for (const char* raw : {"Content_Aware", "contentAware", "", "RULE", "TextOnly"}) {
        EXPECT_FALSE(screenshotModeFromRaw(QString::fromLatin1(raw))) << raw;
        EXPECT_FALSE(documentSyncModeFromRaw(QString::fromLatin1(raw))) << raw;
    }
}
