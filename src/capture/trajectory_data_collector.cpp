/*
 * Names day folders by ISO date and counts the ".json" entries in a day's success and other
 * subfolders as positive and negative samples.
 */
#include "capture/trajectory_data_collector.h"

#include <QDir>

namespace tn {

namespace {

int countJsonEntries(const QString& folder)
{
    int count = 0;
    // Hidden and system entries are listed too, so a hidden ".json" counts. A missing folder
    // yields an empty list and 0.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        count += name.endsWith(QLatin1String(".json")) ? 1 : 0;
    }
    return count;
}

} // namespace

QString TrainingDataFolders::dayFolderName(const QDate& day)
{
    return day.toString(Qt::ISODate);
}

TrainingDataFolders::Counts TrainingDataFolders::countSavedSamples(const QString& dayFolder)
{
    return {countJsonEntries(dayFolder + QStringLiteral("/success")), countJsonEntries(dayFolder + QStringLiteral("/other"))};
}

} // namespace tn
