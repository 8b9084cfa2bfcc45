#pragma once

#include <QRect>
#include <QString>

#include <vector>

namespace tn {

struct ScreenInfo {
    QString name; // identifies the screen to the grabber
    QRect geometry; // global, logical pixels, top-left origin
    double devicePixelRatio = 1; // device pixels per logical pixel
};

// The screens of the desktop.
class ScreenList {
public:
    virtual ~ScreenList() = default;
    // The primary screen first; empty when there is no screen.
    virtual std::vector<ScreenInfo> screens() const = 0;
};

} // namespace tn
