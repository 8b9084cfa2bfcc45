#include "capture/screenshots/trajectory_data_collector.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/app_paths.h"

#include <QDir>

namespace tn {

namespace {

int countJsonEntries(const QString& folder)
{
    int count = 0;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        count += name.endsWith(QLatin1String(".json")) ? 1 : 0;
    }
    return count;
}

} // namespace

TrajectoryDataCollector::TrajectoryDataCollector(Environment environment)
    : env_(std::move(environment))
{
    if (!env_.today) {
        env_.today = [] { return QDate::currentDate(); };
    }
}

TrajectoryDataCollector::~TrajectoryDataCollector() = default;

QString TrajectoryDataCollector::dayFolderName(const QDate& day)
{
    return day.toString(Qt::ISODate);
}

TrajectoryDataCollector::Counts TrajectoryDataCollector::countSavedSamples(const QString& dayFolder)
{
    return {countJsonEntries(dayFolder + QStringLiteral("/success")), countJsonEntries(dayFolder + QStringLiteral("/other"))};
}

QString TrajectoryDataCollector::trainingDataDirectory()
{
    const QString base = AppPaths::appSupport();
    if (base.isEmpty()) {
        return {};
    }
    const QString root = base + QStringLiteral("/TrainingData");
    AppPaths::ensurePrivateDir(root);
    return root;
}

void TrajectoryDataCollector::startCollecting()
{
    const QString root = trainingDataDirectory();
    if (root.isEmpty()) {
        return;
    }
    const QString day = root + QLatin1Char('/') + dayFolderName(env_.today());
    QDir().mkpath(day + QStringLiteral("/success"));
    QDir().mkpath(day + QStringLiteral("/other"));
    todayDir = day;
    const Counts counts = countSavedSamples(day);
    positiveCount = counts.positive;
    negativeCount = counts.negative;
    logInfo(LogCategory::DataCollection, QStringLiteral("数据采集已启动，今日目录：%1，已有 %2 正 / %3 负")
                                         .arg(day, QString::number(counts.positive), QString::number(counts.negative)));
}

void TrajectoryDataCollector::stopCollecting()
{
}

} // namespace tn
