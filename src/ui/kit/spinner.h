#pragma once

#include <QTimer>
#include <QWidget>

namespace tn {

// A small spinning progress indicator: twelve spokes fading around the circle. It turns while it is
// visible and animations are on; otherwise it shows its first frame.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    int step_ = 0;
    QTimer timer_;
};

} // namespace tn
