#pragma once

#include <QDate>
#include <QString>

namespace tn {

// The training-data folder layout: TrainingData/<yyyy-MM-dd>/{success, other}, each holding one ".json"
// file per labelled pointer trajectory.
struct TrainingDataFolders {
    // The day folder's name: the ISO date, whatever calendar the user's locale uses.
    static QString dayFolderName(const QDate& day);
    struct Counts {
        int positive = 0; // in "success"
        int negative = 0; // in "other"
    };
    // The ".json" entries (case-sensitive, whatever they are) of dayFolder/success and dayFolder/other; a
    // label folder that is missing or cannot be listed counts 0.
    static Counts countSavedSamples(const QString& dayFolder);
};

} // namespace tn
