#pragma once

#include <QPointer>
#include <QWidget>

namespace tn {

// A popover under a button: a panel with an arrow on its top edge pointing at the button, holding the
// sign-in hint (the picture "img-login-tips" 280 px wide and two centred lines of 13 px text, 16 px
// apart, 24 px margins). It closes on a click elsewhere or on Escape; a click on its button closes it
// without opening it again.
class InfoPopover : public QWidget {
    Q_OBJECT
public:
    explicit InfoPopover(QWidget* anchor);

    // Opens it under the anchor, or closes it when it is open.
    void toggle();
    void popup();

    QSize sizeHint() const override;

signals:
    void visibilityChanged(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRectF panelRect() const;
    QPainterPath outline() const;

    QPointer<QWidget> anchor_;
    qreal arrowX_ = 0; // the arrow's tip, in this widget's coordinates
};

} // namespace tn
