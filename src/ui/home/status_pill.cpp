/*
 * Paints the link status as a capsule. sizeHint adds up the padding, the symbol, the gap and the
 * localized text's width. setStatus stores a new LinkStatus and resizes the widget to that hint.
 * paintEvent draws the tone-coloured rounded background, the white symbol and the text at the same
 * offsets.
 */
#include "ui/home/status_pill.h"

#include "core/localize.h"
#include "ui/kit/assets.h"
#include "ui/kit/ui_style.h"

#include <QPainter>

namespace tn {

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 6;
constexpr int kSymbol = 16;
constexpr int kGap = 6;
} // namespace

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent)
    , status_(LinkStatus::of(true, false, false, false))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor StatusPill::toneColor(LinkStatus::Tone tone)
{
    return tone == LinkStatus::Tone::synced ? UiStyle::green() : UiStyle::gray();
}

QFont StatusPill::textFont() const
{
    return UiStyle::font(14, QFont::Medium);
}

void StatusPill::setStatus(const LinkStatus& status)
{
    status_ = status;
    // The width follows the text, so the layout has to learn the new hint before the repaint.
    updateGeometry();
    adjustSize();
    update();
}

QString StatusPill::text() const
{
    return L(status_.text);
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics m(textFont());
    // The height is the taller of the text line and the symbol, plus the padding above and below.
    const int height = std::max(m.height(), kSymbol) + 2 * kPadY;
    return {kPadX + kSymbol + kGap + m.horizontalAdvance(text()) + kPadX, height};
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(toneColor(status_.tone));
    // A radius of half the height turns both ends into semicircles.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    Assets::paint(QString::fromLatin1(status_.symbol), p, QRectF(kPadX, (r.height() - kSymbol) / 2, kSymbol, kSymbol),
                  Qt::white);
    p.setFont(textFont());
    p.setPen(Qt::white);
    p.drawText(r.adjusted(kPadX + kSymbol + kGap, 0, -kPadX + 2, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace tn
