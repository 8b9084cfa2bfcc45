/*
 * Tests exporting the shared logger's log through a fake save panel whose outcome ends up in an
 * alert text, and the fallbacks of the app-info helpers. The panel records each request and
 * returns its preset answer. Without an answer the export does nothing further: no alert and no
 * log line. With a path, the log is written there, and a success or failure message goes both to
 * the alert and to the log.
 */
#include "app/log_export.h"
#include "core/app_info.h"
#include "core/app_logger.h"
#include "support/fake_platform.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace tn;

// The suggested file name embeds the logger's session ID, so exports from different sessions don't
// share a name.
TEST(LogExport, CancelDoesNothing)
{
    test::FakeSavePanel panel;
    Observable<std::optional<QString>> alert{std::nullopt};
    test::LogCapture log;
    exportLogInteractively(AppLogger::shared(), panel, alert);
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].title, QStringLiteral("导出日志"));
    EXPECT_EQ(panel.shown[0].message, QStringLiteral("选择导出路径"));
    EXPECT_EQ(panel.shown[0].suggestedFileName,
              QStringLiteral("tarnovelle-log-") + AppLogger::shared().sessionID() + QStringLiteral(".log"));
    EXPECT_FALSE(alert.get().has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST(LogExport, SuccessAndFailureReachTheAlertText)
{
    QTemporaryDir dir;
    test::FakeSavePanel panel;
    Observable<std::optional<QString>> alert{std::nullopt};
    test::LogCapture log;

    panel.answer = dir.path() + QStringLiteral("/out.log");
    exportLogInteractively(AppLogger::shared(), panel, alert);
    EXPECT_EQ(alert.get(), QStringLiteral("日志已导出到：") + *panel.answer);
    EXPECT_TRUE(log.contains(QStringLiteral("日志已导出：") + *panel.answer));
    EXPECT_TRUE(QFile::exists(*panel.answer));

    // The folder doesn't exist, so the write fails, and the alert text and the log line both begin
    // with the failure prefix.
    panel.answer = dir.path() + QStringLiteral("/no/such/folder/out.log");
    exportLogInteractively(AppLogger::shared(), panel, alert);
    ASSERT_TRUE(alert.get().has_value());
    EXPECT_TRUE(alert.get()->startsWith(QStringLiteral("日志导出失败：")));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("日志导出失败：")));
}

// A display name that is a string is used even when empty. A non-string like 42 falls back to
// CFBundleName, and an empty map gives "Tarnovelle". Missing or non-string version values give
// "-".
TEST(AppInfo, DisplayNameFallsBackThroughTheBundleKeys)
{
    const std::pair<QVariantMap, const char*> cases[] = {
        {{{"CFBundleDisplayName", "X"}, {"CFBundleName", "N"}}, "X"},
        {{{"CFBundleDisplayName", ""}, {"CFBundleName", "N"}}, ""},
        {{{"CFBundleDisplayName", 42}, {"CFBundleName", "N"}}, "N"},
        {{}, "Tarnovelle"},
    };
    for (const auto& [info, name] : cases) {
        EXPECT_EQ(appDisplayName(info), QString::fromUtf8(name));
    }
    EXPECT_EQ(appShortVersion({}), QStringLiteral("-"));
    EXPECT_EQ(appBuildVersion({{"CFBundleVersion", 3}}), QStringLiteral("-"));
}
