#pragma once

#include "ui/kit/hover_button.h"

namespace tn {

// One row of the main window's sidebar: a symbol (16 px in a 20-px frame) and a title (14 px, medium),
// 8 px apart, with 8 px above and below and 12 px left and right. Selected: white on the accent colour;
// otherwise the text colour on a clear background. Rounded 8 px; the whole row takes clicks.
class SidebarButtonV2 : public HoverButton {
    Q_OBJECT
public:
    SidebarButtonV2(const QString& title, const QString& iconName, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QString iconName() const { return iconName_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString iconName_;
    bool selected_ = false;
};

} // namespace tn
