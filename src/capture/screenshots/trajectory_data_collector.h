#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace tn {

struct TrajectoryDataCollectorEnvironment {
    std::function<QDate()> today; // the local date when empty
};

// The folder of labelled pointer trajectories, the training data of the ML screenshot mode:
// TrainingData/<yyyy-MM-dd>/{success, other} under Application Support, one ".json" file per example.
// Starting creates today's folders and counts the examples in them; the tray shows the counts and reveals
// the folder. Nothing in the application writes examples: the counts are those of whatever files are there.
//
// Main thread. The counts and today's folder change only at a start and keep their values after a stop.
class TrajectoryDataCollector {
public:
    using Environment = TrajectoryDataCollectorEnvironment;
    struct Counts {
        int positive = 0; // in "success"
        int negative = 0; // in "other"
    };

    static TrajectoryDataCollector& shared();
    explicit TrajectoryDataCollector(Environment environment = {});
    virtual ~TrajectoryDataCollector();

    // ".json" files in today's "success" and "other" folders at the last start.
    int positiveCount = 0;
    int negativeCount = 0;
    // Today's folder at the last start; empty before the first.
    QString todayDir;

    // Creates today's "success" and "other" folders, counts their examples and logs ("数据采集").
    virtual void startCollecting();
    // Nothing is being gathered, so there is nothing to drop; kept for the runtime controller's order.
    virtual void stopCollecting();

    // The root folder, created (owner-only) on every call; empty when there is no Application Support folder.
    static QString trainingDataDirectory();
    // The day folder's name: the ISO date, whatever calendar the user's locale uses.
    static QString dayFolderName(const QDate& day);
    // The ".json" entries (case-sensitive, whatever they are) of dayFolder/success and dayFolder/other; a
    // label folder that is missing or cannot be listed counts 0.
    static Counts countSavedSamples(const QString& dayFolder);

private:
    Environment env_;
};

} // namespace tn
