#pragma once

#include <QString>

#include <functional>

class QIcon;
class QMenu;

namespace tn {

// The application's item in the desktop's system tray. Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Puts the item into the tray. False when the desktop has no tray to hold it; the item then stays
    // without a picture and a menu, and every other call does nothing.
    virtual bool create() = 0;
    // The picture; a null icon clears it.
    virtual void setImage(const QIcon& icon) = 0;
    // A short text shown where the picture would be, while there is no picture.
    virtual void setTitle(const QString& title) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The item's menu, opened by a click on the item. Not owned.
    virtual void setMenu(QMenu* menu) = 0;
    // Called on a double click on the item.
    virtual void setActivationHandler(std::function<void()> handler) = 0;
};

} // namespace tn
