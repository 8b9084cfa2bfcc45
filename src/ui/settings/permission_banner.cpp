/*
 * Draws a wrapped label capped at a number of lines, and the rounded warning strip that uses it.
 * LineLimitedLabel breaks its text with QTextLayout at a given width; the same lines() result
 * feeds both heightForWidth, which the layout uses for sizing, and paintEvent, so the height asked
 * for and the text drawn always match. PermissionBannerV2 puts an icon, a two-line label, an
 * action button and a close button in one row, and paints its own tinted rounded background. The
 * action callback lives only in the button's connection, and closing only clears a flag and hides
 * the widget.
 */
#include "ui/settings/permission_banner.h"

#include "core/localize.h"
#include "ui/kit/asset_view.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/symbol_button.h"
#include "ui/kit/ui_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

namespace tn {

LineLimitedLabel::LineLimitedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , maxLines_(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without height-for-width the layout would keep the sizeHint height, and a second wrapped
    // line would be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList LineLimitedLabel::lines(int width) const
{
    QStringList out;
    // A zero or negative width gives no lines; heightForWidth still reserves one line for it.
    if (width <= 0) {
        return out;
    }
    QTextLayout layout(text_, font());
    QTextOption option;
    // Text with no spaces, or a word wider than the label, is broken mid-word rather than
    // overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Once maxLines_ - 1 lines are collected, this line is the last one shown. With maxLines_
        // 2, the first line is added as laid out and the second takes all the rest; with maxLines_
        // 1, the very first line takes everything, elided.
        if (out.size() == maxLines_ - 1) {
            // The last line shown takes the rest of the text, cut with "…" when it is too long.
            out << fontMetrics().elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // trimmed() drops the space left at the end of a line at a wrap point.
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    // At least one line of height, so an empty text or a zero width still keeps the row from
    // collapsing.
    return static_cast<int>(std::max<qsizetype>(1, lines(width).size())) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const
{
    // The natural width is the whole text on one line, so the hinted height is normally a single
    // line.
    const int natural = fontMetrics().horizontalAdvance(text_);
    return {natural, heightForWidth(natural)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    // The label may shrink to the width of a short prefix plus the ellipsis, one line high.
    return {fontMetrics().horizontalAdvance(QStringLiteral("检测到…")), fontMetrics().lineSpacing()};
}

void LineLimitedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QStringList shown = lines(width());
    const int lineHeight = fontMetrics().lineSpacing();
    // The lines are centred vertically: a height of 40 with two lines of 17 px gives top = (40 -
    // 34) / 2 = 3.
    const int top = (height() - static_cast<int>(shown.size()) * lineHeight) / 2;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Each line is drawn single-line in its own rectangle, so text that lines() already split
        // is not wrapped again.
        p.drawText(QRect(0, top + static_cast<int>(i) * lineHeight, width(), lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown[i]);
    }
}

PermissionBannerV2::PermissionBannerV2(const QString& message, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new AssetView(QStringLiteral("exclamationmark.triangle.fill"), QSize(16, 16), UiStyle::orange(), this), 0,
                   Qt::AlignVCenter);

    // Stretch 1 gives the label all the width left over, while the icon and buttons keep their own
    // size.
    auto* text = new LineLimitedLabel(message, 2, this);
    text->setFont(UiStyle::font(13));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, UiStyle::grey(0.2));
    text->setPalette(palette);
    row->addWidget(text, 1);

    actionButton_ = new PlainButton(L("去开启"), UiStyle::font(13, QFont::Medium), {UiStyle::blue()}, this);
    row->addWidget(actionButton_, 0, Qt::AlignVCenter);

    closeButton_ = new SymbolButton(QStringLiteral("xmark"), 10, UiStyle::secondary(this), this);
    closeButton_->setFixedSize(18, 18);
    closeButton_->setToolTip(L("关闭"));
    // The close button keeps 8 px more room on its leading side.
    auto* closeBox = new QHBoxLayout();
    closeBox->setContentsMargins(8, 0, 0, 0);
    closeBox->addWidget(closeButton_, 0, Qt::AlignVCenter);
    row->addLayout(closeBox);

    // The callback is moved into the slot; an empty std::function makes the click do nothing.
    connect(actionButton_, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // isVisible_ records that the user closed the banner, apart from Qt's visibility, which
        // also follows the parent; nothing in the shown code sets it back to true.
        isVisible_ = false;
        hide();
    });
}

void PermissionBannerV2::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px antialiased stroke on whole pixels inside the widget, so
    // its edges are not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(QColor::fromRgbF(1.0f, 251 / 255.0f, 235 / 255.0f));
    QColor stroke = QColor::fromRgbF(251 / 255.0f, 191 / 255.0f, 36 / 255.0f);
    stroke.setAlphaF(0.1f);
    p.setPen(QPen(stroke, 1));
    p.drawRoundedRect(box, 8, 8);
}

} // namespace tn
