#pragma once

#include <QString>
#include <QStringList>

namespace tn {

// The folder in which the desktop's own tools save screenshots, and how they name them. Finding out may
// read files and run programs: the screenshot monitor asks on a thread of its own, never on the main thread.
class ScreenshotLocationProvider {
public:
    virtual ~ScreenshotLocationProvider() = default;
    // Asked anew at every scan, so a change of the setting takes effect at once.
    virtual QString screenshotDirectory() = 0;
    // Lower-cased beginnings of the desktop's screenshot file names in the user's language, besides the
    // forms every desktop uses ("screenshot " and the like); none unless the desktop has its own.
    virtual QStringList screenshotNamePrefixes() { return {}; }
};

} // namespace tn
