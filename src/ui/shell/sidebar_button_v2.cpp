/*
 * Paints a sidebar tab button: a rounded row whose fill marks selection, press or hover, a 16 px
 * icon centred in a 20 px frame, and the elided title, with a focus ring drawn differently on the
 * selected row. Selection is set from outside and repaints only when it changes.
 */
#include "ui/shell/sidebar_button_v2.h"

#include "ui/kit/assets.h"
#include "ui/kit/ui_style.h"

#include <QPainter>
#include <QPainterPath>

namespace tn {

namespace {
constexpr int kPadV = 8;
constexpr int kPadH = 12;
constexpr int kIconFrame = 20;
constexpr int kIconSize = 16;
constexpr int kSpacing = 8;
constexpr int kRadius = 8;
} // namespace

SidebarButtonV2::SidebarButtonV2(const QString& title, const QString& iconName, QWidget* parent)
    : HoverButton(parent)
    , iconName_(iconName)
{
    setText(title);
    setFont(UiStyle::font(14, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

void SidebarButtonV2::setSelected(bool selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QSize SidebarButtonV2::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int content = std::max(kIconFrame, metrics.height());
    // Width is padding, icon frame, spacing, text advance and padding; height is 8 + the larger of
    // 20 and the font height + 8, so a 17 px font gives 36 px.
    return {kPadH + kIconFrame + kSpacing + metrics.horizontalAdvance(text()) + kPadH, kPadV + content + kPadV};
}

void SidebarButtonV2::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(rect());
    QColor fill = Qt::transparent;
    QColor ink = UiStyle::primary(this);
    // Selection wins over press and hover: a selected row gets the accent fill and white ink, a
    // pressed one the primary colour at 12 %, a hovered one at 6 %, else no fill is drawn.
    if (selected_) {
        fill = UiStyle::accent(this);
        ink = Qt::white;
    } else if (isDown()) {
        fill = UiStyle::primary(this);
        fill.setAlphaF(0.12f);
    } else if (isHovered()) {
        fill = UiStyle::primary(this);
        fill.setAlphaF(0.06f);
    }
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(row, kRadius, kRadius);
    }
    if (showsFocusRing()) {
        p.setBrush(Qt::NoBrush);
        if (selected_) {
            // An accent ring would vanish in the selected row's accent fill: a white one, 2 px on whole
            // pixels, inset so the fill shows around it.
            p.setPen(QPen(Qt::white, 2.0));
            p.drawRoundedRect(row.adjusted(4, 4, -4, -4), kRadius - 4, kRadius - 4);
        } else {
            p.setPen(QPen(UiStyle::accent(this), 1.5));
            // A 1.5 px pen on a rect inset by half its width keeps the whole ring inside the
            // widget.
            p.drawRoundedRect(row.adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
        }
    }
    // The icon frame is centred vertically; in a 36 px row its top lies at 8.
    const QRectF iconFrame(kPadH, (height() - kIconFrame) / 2.0, kIconFrame, kIconFrame);
    const QRectF icon(iconFrame.center() - QPointF(kIconSize / 2.0, kIconSize / 2.0), QSizeF(kIconSize, kIconSize));
    Assets::paint(iconName_, p, icon, ink);
    p.setPen(ink);
    p.setFont(font());
    // The text starts 8 px after the icon frame, at x = 12 + 20 + 8 = 40, and ends 12 px before
    // the right edge; a longer title ends in an ellipsis.
    const QRect textRect(int(iconFrame.right()) + kSpacing, 0, width() - int(iconFrame.right()) - kSpacing - kPadH, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace tn
