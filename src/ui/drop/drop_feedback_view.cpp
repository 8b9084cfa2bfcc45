/*
 * Draws a drop target's face in layers: a cached soft shadow, a gradient plate, a border whose
 * colour blends from the previous state's to the current one, then the two states' contents
 * cross-faded. setState records the previous state and runs a 0 to 1 animation that writes
 * progress_ and repaints. paintEvent reads progress_, presence_ and the look. plateRect is shared
 * by painting, content layout and the shadow cache, so all three follow setShadowVisible.
 */
#include "ui/drop/drop_feedback_view.h"

#include "core/localize.h"
#include "ui/kit/animations.h"
#include "ui/kit/assets.h"
#include "ui/kit/soft_shadow.h"
#include "ui/kit/ui_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QVariantAnimation>

namespace tn {

namespace {

constexpr qreal kRadius = 14;
constexpr qreal kBorder = 1.5;

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    // Blends each RGB channel and alpha linearly: t = 0 gives a, t = 1 gives b, and t = 0.5 gives
    // the midpoint, e.g. alpha 0.2 and 1.0 give 0.6.
    const auto lerp = [t](float x, float y) { return x + (y - x) * t; };
    const QColor ra = a.toRgb();
    const QColor rb = b.toRgb();
    return QColor::fromRgbF(lerp(ra.redF(), rb.redF()), lerp(ra.greenF(), rb.greenF()), lerp(ra.blueF(), rb.blueF()),
                            lerp(ra.alphaF(), rb.alphaF()));
}

} // namespace

// Fields in Look's order: symbol side, image side, text pixel size, spacing, text inset, shadow
// alpha, fill alpha.
const DropFeedbackView::Look DropFeedbackView::panelLook{24, 24, 11, 8, 12, 0.25, 0.95};
const DropFeedbackView::Look DropFeedbackView::cardLook{28, 32, 14, 10, 16, 0.15, 0.97};

DropFeedbackView::DropFeedbackView(const Look& look, QWidget* parent)
    : QWidget(parent)
    , look_(look)
    , change_(new QVariantAnimation(this))
{
    // The view only draws; mouse and drop events reach the host beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    change_->setDuration(200);
    change_->setEasingCurve(QEasingCurve::InOutQuad);
    change_->setStartValue(0.0);
    change_->setEndValue(1.0);
    // Each animation step stores the eased value in progress_ and repaints, so the border and the
    // cross-fade advance together.
    connect(change_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        update();
    });
}

QColor DropFeedbackView::resolve(StyleColor color, const QPalette& palette)
{
    switch (color) {
    case StyleColor::secondary: {
        QColor c = palette.color(QPalette::WindowText);
        c.setAlphaF(0.5);
        return c;
    }
    case StyleColor::accent: return palette.color(QPalette::Highlight);
    case StyleColor::orange: return UiStyle::orange();
    case StyleColor::green: return UiStyle::green();
    case StyleColor::red: return UiStyle::red();
    // 38 of 255 is the 15 % white of the style table.
    case StyleColor::faintWhite: return QColor(255, 255, 255, 38);
    }
    return palette.color(QPalette::WindowText);
}

void DropFeedbackView::setState(MiniPanelDisplayState state)
{
    // The same state again does not restart the animation, so a running cross-fade is not reset.
    if (state == state_) {
        return;
    }
    // previous_ becomes whatever state was set before, even if a fade toward it was still running;
    // the new fade then starts from that state drawn at full strength.
    previous_ = state_;
    state_ = state;
    change_->stop();
    // A hidden view or disabled animations set progress to 1, so the new state shows at once.
    if (Animations::enabled() && isVisible()) {
        progress_ = 0;
        change_->start();
    } else {
        progress_ = 1;
    }
    update();
}

void DropFeedbackView::setPresence(qreal presence)
{
    presence_ = presence;
    update();
}

QString DropFeedbackView::text() const
{
    return L(DropStateStyle::of(state_).text);
}

void DropFeedbackView::setShadowVisible(bool visible)
{
    shadowVisible_ = visible;
    update();
}

QRectF DropFeedbackView::plateRect() const
{
    if (!shadowVisible_) {
        // Without a shadow the plate fills the view. With one, it is inset by ShadowMargin and
        // raised by 4: a 200 × 100 view gives a plate from (16, 12) to (184, 80).
        return QRectF(rect());
    }
    return QRectF(rect()).adjusted(ShadowMargin, ShadowMargin - 4, -ShadowMargin, -ShadowMargin - 4);
}

const QImage& DropFeedbackView::shadow(qreal dpr)
{
    const QSize plate = plateRect().size().toSize();
    // The image is rebuilt only when the plate's size or the device pixel ratio changes, e.g.
    // after a resize or a move to another screen.
    if (shadowFor_ != plate || shadow_.isNull() || shadow_.devicePixelRatio() != dpr) {
        shadowFor_ = plate;
        shadow_ = SoftShadow::roundedRect(plate, kRadius, 10, dpr);
    }
    return shadow_;
}

void DropFeedbackView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(presence_);
    const QRectF plate = plateRect();

    // Shadow: black, radius 10, 4 down.
    if (shadowVisible_) {
        const QImage& s = shadow(p.device()->devicePixelRatioF());
        p.save();
        p.setOpacity(presence_ * look_.shadowAlpha);
        // The shadow image reaches beyond the plate by its spread, so it is drawn that far up and
        // left of the plate's corner, then 4 down.
        p.drawImage(plate.topLeft() + QPointF(0, 4) - QPointF(SoftShadow::spread(10), SoftShadow::spread(10)), s);
        p.restore();
    }

    // The thin material: the window colour, slightly see-through, a touch lighter at the top.
    QColor top = palette().color(QPalette::Window).lighter(104);
    QColor bottom = palette().color(QPalette::Window);
    top.setAlphaF(look_.fillAlpha);
    bottom.setAlphaF(look_.fillAlpha);
    QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    QPainterPath shape;
    shape.addRoundedRect(plate, kRadius, kRadius);
    p.fillPath(shape, fill);

    const QColor border = mix(resolve(DropStateStyle::of(previous_).borderColor, palette()),
                              resolve(DropStateStyle::of(state_).borderColor, palette()), progress_);
    p.setPen(QPen(border, kBorder));
    p.setBrush(Qt::NoBrush);
    // The stroke is inset by half its width, so it stays inside the plate's edge, and its radius
    // shrinks by the same amount.
    p.drawRoundedRect(plate.adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2), kRadius - kBorder / 2,
                      kRadius - kBorder / 2);

    // During a fade the old content draws at 1 − progress under the new one at progress; once the
    // fade is done, only the current state draws.
    if (progress_ < 1) {
        paintContent(p, previous_, 1 - progress_);
    }
    paintContent(p, state_, progress_);
}

void DropFeedbackView::paintContent(QPainter& p, MiniPanelDisplayState state, qreal opacity)
{
    const DropStateStyle& style = DropStateStyle::of(state);
    const QString iconName = QString::fromLatin1(style.icon);
    const qreal side = isSymbolName(iconName) ? look_.symbolSide : look_.imageSide;

    const QFont font = UiStyle::font(look_.textPixelSize, QFont::Medium);
    const QRectF plate = plateRect();
    const qreal textWidth = plate.width() - 2 * look_.textInset;
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetricsF metrics(font);
    const QString text = L(style.text);
    // The text height comes from wrapping at the inset width with a practically unbounded height.
    const QRectF textBounds = metrics.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text);

    const qreal total = side + look_.spacing + textBounds.height();
    // Icon, spacing and text are centred as one block: panel symbol 24 + spacing 8 + text 20 = 52,
    // so the block starts 26 above the plate's centre.
    const qreal top = plate.center().y() - total / 2;

    p.save();
    // This multiplies with the opacity already set from presence_, so fading the whole view also
    // fades the content.
    p.setOpacity(p.opacity() * opacity);
    Assets::paint(iconName, p, QRectF(plate.center().x() - side / 2, top, side, side), resolve(style.iconColor, palette()));
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(plate.left() + look_.textInset, top + side + look_.spacing, textWidth, textBounds.height() + 2),
               text, option);
    p.restore();
}

} // namespace tn
