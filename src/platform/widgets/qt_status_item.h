#pragma once

#include "platform/status_item.h"

#include <QIcon>
#include <QPointer>

#include <memory>

class QSystemTrayIcon;

namespace tn {

// The tray item over QSystemTrayIcon (a StatusNotifierItem, else an XEmbed tray icon). Trays show no
// text beside an item, so a title is drawn as the picture. A click opens the menu; a double click
// calls the activation handler.
class QtStatusItem final : public StatusItem {
public:
    QtStatusItem();
    ~QtStatusItem() override;

    bool create() override;
    void setImage(const QIcon& icon) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& text) override;
    void setMenu(QMenu* menu) override;
    void setActivationHandler(std::function<void()> handler) override;

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

    // The title drawn as a square picture at the sizes trays ask for.
    static QIcon titleIcon(const QString& title);

private:
    void applyPicture();

    std::unique_ptr<QSystemTrayIcon> tray_;
    QIcon image_;
    QString title_;
    QPointer<QMenu> menu_;
    std::function<void()> onActivated_;
};

} // namespace tn
