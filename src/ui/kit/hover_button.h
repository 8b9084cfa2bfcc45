#pragma once

#include <QAbstractButton>

namespace tn {

// A button that draws itself: it knows whether the pointer is over it and whether to show a focus
// ring (only when the focus came from the keyboard). Pointing-hand cursor, tab focus.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

protected:
    bool isHovered() const { return hovered_; }
    bool showsFocusRing() const;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

} // namespace tn
