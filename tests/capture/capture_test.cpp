// The capture services the runtime starts: the router's observers, the collector's folders, the modes.
#include "capture/capture_modes.h"
#include "capture/capture_services.h"
#include "capture/clipboard_sync_router.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_phone_link.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>

using namespace tn;

TEST(ClipboardSyncRouter, ListensOnceWhateverTheNumberOfStarts)
{
    test::FakePhoneLink link;
    ClipboardSyncRouter router(link);
    router.startListening();
    router.startListening();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveText), nullptr,
                                             {{QStringLiteral("text"), QStringLiteral("t")}});
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveImage));
    EXPECT_EQ(router.receivedCount(), 0); // delivered on the main queue
    test::processEvents();
    EXPECT_EQ(router.receivedCount(), 3);
    EXPECT_EQ(&router.phoneLink(), &link);
}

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
