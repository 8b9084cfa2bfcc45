/*
 * Sizes, places, shapes and paints the sign-in hint popover. sizeHint stacks the arrow, the
 * margins, the picture scaled to 280 px wide and the measured text lines. popup resizes to that
 * size, places the popover under the anchor's bottom centre, keeps it on screen and then computes
 * arrowX_. Both the window mask and paintEvent use outline(), which reads arrowX_, so arrowX_ must
 * be set before the mask is taken.
 */
#include "ui/signin/info_popover.h"

#include "core/localize.h"
#include "ui/kit/assets.h"
#include "ui/kit/ui_style.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace tn {

namespace {
constexpr int kMargin = 24;
constexpr int kSpacing = 16;
constexpr int kImageWidth = 280;
constexpr int kArrowHeight = 9;
constexpr int kArrowHalfWidth = 10;
constexpr int kRadius = 10;
constexpr int kTextSize = 13;
constexpr int kLineSpacing = 4;

QStringList hintLines()
{
    return {L("打开手机app Orvik pallinor扫码登录，"), L("同步电脑信息给Orvik")};
}

// Keeps the picture's aspect ratio. For example, a natural size of 560×400 gives 280·400/560 =
// 200. An empty natural size gives 0, and the text moves up.
int imageHeight()
{
    const QSizeF natural = Assets::naturalSize(QStringLiteral("img-login-tips"));
    return natural.isEmpty() ? 0 : qRound(kImageWidth * natural.height() / natural.width());
}
} // namespace

InfoPopover::InfoPopover(QWidget* anchor)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint)
    , anchor_(anchor)
{
    setFont(UiStyle::font(kTextSize));
    // close() then only hides the popover, so toggle can show the same widget again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(sizeHint());
}

QSize InfoPopover::sizeHint() const
{
    const QFontMetrics metrics(font());
    int textWidth = 0;
    for (const QString& line : hintLines()) {
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    }
    const int lines = int(hintLines().size());
    const int textHeight = lines * metrics.height() + (lines - 1) * kLineSpacing;
    const int width = kMargin + std::max(kImageWidth, textWidth) + kMargin;
    return {width, kArrowHeight + kMargin + imageHeight() + kSpacing + textHeight + kMargin};
}

QRectF InfoPopover::panelRect() const
{
    // The half-pixel inset puts the 1 px pen on pixel centres, and the panel starts below the
    // arrow.
    return QRectF(0.5, kArrowHeight + 0.5, width() - 1.0, height() - kArrowHeight - 1.0);
}

QPainterPath InfoPopover::outline() const
{
    QPainterPath panel;
    panel.addRoundedRect(panelRect(), kRadius, kRadius);
    QPainterPath arrow;
    // The arrow's base sits half a pixel inside the panel's top edge, so the union has no seam.
    arrow.moveTo(arrowX_ - kArrowHalfWidth, kArrowHeight + 1.0);
    arrow.lineTo(arrowX_, 0.5);
    arrow.lineTo(arrowX_ + kArrowHalfWidth, kArrowHeight + 1.0);
    arrow.closeSubpath();
    return panel.united(arrow);
}

void InfoPopover::toggle()
{
    if (isVisible()) {
        close();
    } else {
        popup();
    }
}

void InfoPopover::popup()
{
    // The size must be current before it is used for the position and the arrow.
    resize(sizeHint());
    QPoint topLeft(0, 0);
    if (anchor_) {
        const QPoint tip = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
        topLeft = QPoint(tip.x() - width() / 2, tip.y() + 2);
        if (QScreen* screen = anchor_->screen()) {
            // Stay on the screen; the arrow keeps pointing at the button.
            const QRect area = screen->availableGeometry();
            // Keeps the popover 4 px from the screen edges. std::max keeps the upper bound at or
            // above the lower one when the popover is wider than the area. For example, a right()
            // of 1439, a width of 328 and a tip at 1420 move the left edge from 1256 to 1107.
            topLeft.setX(std::clamp(topLeft.x(), area.left() + 4, std::max(area.left() + 4, area.right() - width() - 4)));
        }
        // Keeps the tip clear of the rounded corners, between 20 and width − 20. Continuing the
        // example, 1420 − 1107 = 313 is clamped to 308.
        arrowX_ = std::clamp<qreal>(tip.x() - topLeft.x(), kRadius + kArrowHalfWidth, width() - kRadius - kArrowHalfWidth);
    } else {
        // Without an anchor the popover goes to the origin with the arrow centred.
        arrowX_ = width() / 2.0;
    }
    move(topLeft);
    // The window takes the panel's shape; the outline is drawn antialiased inside it.
    setMask(QRegion(outline().toFillPolygon().toPolygon(), Qt::WindingFill));
    show();
}

void InfoPopover::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit visibilityChanged(true);
}

void InfoPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
}

void InfoPopover::mousePressEvent(QMouseEvent* event)
{
    // A press outside closes it; a press on its own button must not open it again right away.
    if (!rect().contains(event->position().toPoint()) && anchor_
        && anchor_->rect().contains(anchor_->mapFromGlobal(event->globalPosition().toPoint()))) {
        // Qt then does not replay this press to the anchor after the popup closes, so the button's
        // click never reaches toggle.
        setAttribute(Qt::WA_NoMouseReplay);
    }
    QWidget::mousePressEvent(event);
}

void InfoPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1.0));
    p.setBrush(palette().color(QPalette::Base));
    p.drawPath(outline());

    // x = 24 + (width − 48 − 280)/2 centres the picture when longer text makes the panel wider
    // than it.
    const QRectF image(kMargin + (width() - 2 * kMargin - kImageWidth) / 2.0, kArrowHeight + kMargin, kImageWidth, imageHeight());
    Assets::paint(QStringLiteral("img-login-tips"), p, image);

    p.setPen(UiStyle::primary(this));
    p.setFont(font());
    const QFontMetrics metrics(font());
    qreal y = image.bottom() + kSpacing;
    for (const QString& line : hintLines()) {
        // Each line is centred across the whole width, matching the picture's centring.
        p.drawText(QRectF(0, y, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += metrics.height() + kLineSpacing;
    }
}

} // namespace tn
