/*
 * Holds the shared instances and switch logic of the capture services. Each screenshot trigger
 * keeps a monitoring flag that start sets once and stop clears. Here starting and stopping only
 * change that flag and write log lines. The trajectory collector prepares today's training folders
 * and counts the samples already stored. The file monitor picks the screenshot folder and marks
 * itself running.
 */
#include "capture/capture_services.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/app_paths.h"

#include <QDate>
#include <QDir>
#include <QStandardPaths>

namespace tn {

MouseShakeScreenshotService& MouseShakeScreenshotService::shared()
{
    static MouseShakeScreenshotService service;
    return service;
}

void MouseShakeScreenshotService::startShakeMonitoring()
{
    // A second start is a no-op and writes no second log line.
    if (monitoring_) {
        return;
    }
    monitoring_ = true;
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图监听已启动"));
}

void MouseShakeScreenshotService::stopShakeMonitoring()
{
    // Stop has no guard, so it logs on every call, even when not monitoring.
    monitoring_ = false;
    logInfo(LogCategory::Screenshot, QStringLiteral("鼠标晃动截图监听已停止"));
}

LassoScreenshotService& LassoScreenshotService::shared()
{
    static LassoScreenshotService service;
    return service;
}

void LassoScreenshotService::startMonitoring()
{
    if (monitoring_) {
        return;
    }
    monitoring_ = true;
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（ML 推理模式）"));
}

void LassoScreenshotService::stopMonitoring()
{
    // Unlike the other stops, this one writes no log line.
    monitoring_ = false;
}

ContentAwareScreenshotService& ContentAwareScreenshotService::shared()
{
    static ContentAwareScreenshotService service;
    return service;
}

void ContentAwareScreenshotService::startMonitoring()
{
    if (monitoring_) {
        return;
    }
    monitoring_ = true;
    logInfo(LogCategory::Screenshot, QStringLiteral("截图服务已启动（内容感知模式）"));
}

void ContentAwareScreenshotService::stopMonitoring()
{
    monitoring_ = false;
    logInfo(LogCategory::Screenshot, QStringLiteral("内容感知截图监听已停止"));
}

TrajectoryDataCollector& TrajectoryDataCollector::shared()
{
    static TrajectoryDataCollector collector;
    return collector;
}

QString TrajectoryDataCollector::trainingDataDirectory()
{
    const QString base = AppPaths::appSupport();
    // Without a base folder nothing is created and callers get an empty path.
    if (base.isEmpty()) {
        return {};
    }
    const QString root = base + QStringLiteral("/TrainingData");
    // mkpath leaves an existing folder as it is, so calling this every time is harmless.
    QDir().mkpath(root);
    return root;
}

void TrajectoryDataCollector::startCollecting()
{
    const QString root = trainingDataDirectory();
    if (root.isEmpty()) {
        return;
    }
    // The day folder is named by the current local date in yyyy-MM-dd form, under the root.
    const QString day = root + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QDir().mkpath(day + QStringLiteral("/success"));
    QDir().mkpath(day + QStringLiteral("/other"));
    // todayDir is set before counting and stays until the next start.
    todayDir = day;
    auto count = [](const QString& folder) {
        int n = 0;
        // Hidden and system entries are listed too, and any entry whose name ends in ".json"
        // counts: a folder with three .json files and one .png gives 3.
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            n += name.endsWith(QLatin1String(".json")) ? 1 : 0;
        }
        return n;
    };
    // The samples in "success" count as positive and those in "other" as negative.
    positiveCount = count(day + QStringLiteral("/success"));
    negativeCount = count(day + QStringLiteral("/other"));
    logInfo(LogCategory::DataCollection,
            QStringLiteral("数据采集已启动，今日目录：%1，已有 %2 正 / %3 负").arg(day).arg(positiveCount).arg(negativeCount));
}

// Stopping leaves todayDir and both counts as they were.
void TrajectoryDataCollector::stopCollecting()
{
}

ScreenshotFileMonitor& ScreenshotFileMonitor::shared()
{
    static ScreenshotFileMonitor monitor;
    return monitor;
}

QString ScreenshotFileMonitor::screenshotDirectory()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
        const QString screenshots = pictures + QStringLiteral("/Screenshots");
        // Pictures/Screenshots is used when it exists, else Pictures itself. Without a Pictures
        // location the home folder is used.
        return QDir(screenshots).exists() ? screenshots : pictures;
    }
    return QDir::homePath();
}

void ScreenshotFileMonitor::start()
{
    // Repeated starts log the folder once only.
    if (running_) {
        return;
    }
    running_ = true;
    logInfo(LogCategory::Screenshot, QStringLiteral("系统截图文件监控已启动，目录：") + screenshotDirectory());
}

} // namespace tn
