#pragma once

#include "platform/status_item.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace tn::test {

// A tray item that records what it shows. available = false plays a desktop without a tray.
class FakeStatusItem final : public StatusItem {
public:
    bool available = true;
    bool created = false;
    QIcon image;
    QString title;
    QString toolTip;
    QPointer<QMenu> menu;
    std::function<void()> onActivated;
    int imageSets = 0;

    bool create() override
    {
        created = available;
        return available;
    }
    void setImage(const QIcon& icon) override
    {
        image = icon;
        ++imageSets;
    }
    void setTitle(const QString& text) override { title = text; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(QMenu* m) override { menu = m; }
    void setActivationHandler(std::function<void()> handler) override { onActivated = std::move(handler); }
};

} // namespace tn::test
