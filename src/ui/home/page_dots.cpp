/*
 * Draws one dot per page in a fixed-size row and turns a left-button release into a dot's index.
 * setPages resizes the widget only when the count changes. sizeHint, dotCenter and the click
 * arithmetic share one pitch of kDot + kSpacing inside a kHitPad border.
 */
#include "ui/home/page_dots.h"

#include <QMouseEvent>
#include <QPainter>

namespace tn {

namespace {
constexpr int kDot = 8;
constexpr int kSpacing = 8;
constexpr int kHitPad = 4; // clicks a little beside a dot still count
} // namespace

PageDots::PageDots(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void PageDots::setPages(int count, int current)
{
    if (count != count_) {
        count_ = count;
        updateGeometry();
        adjustSize();
    }
    current_ = current;
    update();
}

QSize PageDots::sizeHint() const
{
    // Example: 4 dots give 4*8 + 3*8 = 56, plus 8 of padding, for a 64 x 16 widget.
    const int w = count_ > 0 ? count_ * kDot + (count_ - 1) * kSpacing : 0;
    return {w + 2 * kHitPad, kDot + 2 * kHitPad};
}

QPoint PageDots::dotCenter(int i) const
{
    return {kHitPad + i * (kDot + kSpacing) + kDot / 2, kHitPad + kDot / 2};
}

void PageDots::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor other = palette().color(QPalette::WindowText);
    other.setAlphaF(0.5 * 0.3);
    for (int i = 0; i < count_; ++i) {
        p.setBrush(i == current_ ? palette().color(QPalette::WindowText) : other);
        p.drawEllipse(QPointF(dotCenter(i)), kDot / 2.0, kDot / 2.0);
    }
}

void PageDots::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Adding half a gap splits each gap between its two neighbouring dots: a click at 16 gives x =
    // 16, 16/16 = dot 1, while 15 gives dot 0. Division truncates towards zero, so x = -3 would
    // also give dot 0, which is why the x >= 0 test is needed.
    const int x = qRound(event->position().x()) - kHitPad + kSpacing / 2;
    const int i = x / (kDot + kSpacing);
    if (x >= 0 && i < count_) {
        emit dotClicked(i);
    }
}

} // namespace tn
