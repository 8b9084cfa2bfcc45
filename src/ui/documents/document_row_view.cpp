/*
 * Builds one row of the document list: a time label beside a card with the record's icon tile, its
 * middle-elided file name, its full date and three action buttons. The card's hover highlight is a
 * single hoverProgress value, animated on enter and leave, that sets both the outline colour and
 * the shadow's alpha. Each button is stored in buttons_ under its action and hands clicks to
 * actionHandler_, so the row's owner decides what an action does.
 */
#include "ui/documents/document_row_view.h"

#include "core/localize.h"
#include "ui/documents/document_icons.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace tn {

namespace {

// A per-channel linear blend, alpha included: t 0 gives a, and t 1 gives b.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The 40 × 40 white tile that holds a record's icon.
class IconTile : public QWidget {
    Q_OBJECT
public:
    IconTile(QPixmap icon, QWidget* parent)
        : QWidget(parent)
        , icon_(std::move(icon))
    {
        setFixedSize(40, 40);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 26));
        shadow->setBlurRadius(4);
        shadow->setOffset(0, 1);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(tile, Qt::white);
        // deviceIndependentSize divides by the pixmap's device pixel ratio. So a 22 px icon made
        // at 2x is centred as 22 × 22, 9 px in from each edge of the tile.
        const QSizeF size = icon_.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), icon_);
    }

private:
    QPixmap icon_;
};

} // namespace

// The width is three ellipsis widths, so the name can shrink far but not to nothing; the height
// stays QLabel's.
QSize MiddleElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height());
}

// QLabel's painting is replaced so the text is elided in the middle to the current width at each
// paint, keeping the start and end of the name visible.
void MiddleElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

DocumentActionButton::DocumentActionButton(QIcon icon, int iconSize, QWidget* parent)
    : HoverButton(parent)
    , icon_(std::move(icon))
    , iconSize_(iconSize)
{
    setFixedSize(28, 28);
}

void DocumentActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A pressed button's icon is drawn at 60 % opacity. The opacity is reset before the ring so
    // the ring stays full.
    if (isDown()) {
        p.setOpacity(0.6);
    }
    const QRect area((width() - iconSize_) / 2, (height() - iconSize_) / 2, iconSize_, iconSize_);
    icon_.paint(&p, area);
    if (showsFocusRing()) {
        p.setOpacity(1.0);
        p.setRenderHint(QPainter::Antialiasing);
        // 2 px on whole pixels around the frame, crisp at 1x and 2x.
        p.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

// The shadow starts fully transparent and gains alpha only with hover progress; the animation sets
// the card's property named hoverProgress.
DocumentCard::DocumentCard(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    shadow_ = new QGraphicsDropShadowEffect(this);
    shadow_->setBlurRadius(8);
    shadow_->setOffset(0, 2);
    shadow_->setColor(QColor(0, 0, 0, 0));
    setGraphicsEffect(shadow_);
    animation_ = new QPropertyAnimation(this, "hoverProgress", this);
    animation_->setDuration(HoverAnimationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
}

// Progress 0 to 1 maps to shadow alpha 0 to 13 (0.05 × 255 = 12.75, rounded), and the repaint lets
// the outline follow.
void DocumentCard::setHoverProgress(qreal progress)
{
    hoverProgress_ = progress;
    shadow_->setColor(QColor(0, 0, 0, qRound(0.05 * 255 * progress)));
    update();
}

// The animation starts from the current progress, so leaving halfway through a fade-in turns back
// from that point. The duration is HoverAnimationMs whatever the distance.
void DocumentCard::animateTo(qreal target)
{
    animation_->stop();
    animation_->setStartValue(hoverProgress_);
    animation_->setEndValue(target);
    animation_->start();
}

void DocumentCard::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    animateTo(1.0);
    QWidget::enterEvent(event);
}

void DocumentCard::leaveEvent(QEvent* event)
{
    isHovered_ = false;
    animateTo(0.0);
    QWidget::leaveEvent(event);
}

// The 0.5 px inset puts the 1 px pen on whole pixels. The outline runs from the hairline colour at
// progress 0 to blue at 30 % alpha at progress 1.
void DocumentCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor hoverBlue = DocumentPalette::blue();
    hoverBlue.setAlphaF(0.3);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(mix(DocumentPalette::hairline(), hoverBlue, hoverProgress_), 1));
    p.drawPath(shape);
}

// The creation time is converted to the given zone once, for both the HH:mm label and the full
// date.
DocumentRowView::DocumentRowView(FileRecord record, const QTimeZone& timeZone, ActionHandler actionHandler, QWidget* parent)
    : QWidget(parent)
    , record_(std::move(record))
    , actionHandler_(std::move(actionHandler))
{
    const QDateTime local = record_.createdAt.toTimeZone(timeZone);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* time = new QLabel(local.toString(QStringLiteral("HH:mm")), this);
    time->setObjectName(QStringLiteral("timeLabel"));
    time->setFont(documentFont(14));
    // A fixed width keeps every card starting at the same x.
    time->setFixedWidth(44);
    time->setContentsMargins(0, 16, 0, 0);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette secondary = time->palette();
    secondary.setColor(QPalette::WindowText, DocumentPalette::secondaryLabel());
    time->setPalette(secondary);
    row->addWidget(time, 0, Qt::AlignTop);

    card_ = new DocumentCard(this);
    auto* content = new QHBoxLayout(card_);
    content->setContentsMargins(16, 12, 16, 12);
    content->setSpacing(16);

    const RecordIcon icon = recordIconFor(record_.fileName);
    content->addWidget(new IconTile(documentSymbolPixmap(recordIconSymbol(icon.kind), recordIconColor(icon.color), 22,
                                                         devicePixelRatioF()),
                                    card_));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new MiddleElidedLabel(record_.fileName, card_);
    name->setObjectName(QStringLiteral("nameLabel"));
    name->setFont(documentFont(14, QFont::Medium));
    name->setToolTip(record_.fileName);
    QPalette primary = name->palette();
    primary.setColor(QPalette::WindowText, DocumentPalette::primaryLabel());
    name->setPalette(primary);
    // Ignored lets the name take only the width the layout leaves, instead of widening the card to
    // the whole name.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* date = new QLabel(local.toString(QStringLiteral("dd-MM-yyyy HH:mm")), card_);
    date->setObjectName(QStringLiteral("dateLabel"));
    date->setFont(documentFont(12));
    date->setPalette(secondary);
    texts->addWidget(name);
    texts->addWidget(date);
    content->addLayout(texts, 1);
    content->addSpacing(16);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    // Made in their Tab order (the order of the focus chain), laid out in their visual order.
    for (DocumentRowAction action : {DocumentRowAction::CopyLink, DocumentRowAction::Download, DocumentRowAction::Delete}) {
        makeButton(action);
    }
    for (DocumentRowAction action : {DocumentRowAction::Delete, DocumentRowAction::CopyLink, DocumentRowAction::Download}) {
        actions->addWidget(button(action));
    }
    content->addLayout(actions);
    row->addWidget(card_, 1);
}

// Indexed by the action's integer value; the constructor fills all three entries.
QAbstractButton* DocumentRowView::button(DocumentRowAction action) const
{
    return buttons_[static_cast<int>(action)];
}

// Only Delete is tinted red; the others keep the secondary colour set before the switch. The
// tooltip is also the accessible name, since the button shows only an icon. A click reaches
// actionHandler_, when set, with this action.
QAbstractButton* DocumentRowView::makeButton(DocumentRowAction action)
{
    DocumentSymbol symbol = DocumentSymbol::Trash;
    QColor color = DocumentPalette::secondaryLabel();
    QString tip;
    QString name;
    switch (action) {
    case DocumentRowAction::Delete:
        symbol = DocumentSymbol::Trash;
        color = DocumentPalette::red();
        tip = L("删除");
        name = QStringLiteral("deleteButton");
        break;
    case DocumentRowAction::CopyLink:
        symbol = DocumentSymbol::Link;
        tip = L("复制文件名");
        name = QStringLiteral("copyButton");
        break;
    case DocumentRowAction::Download:
        symbol = DocumentSymbol::Reveal;
        tip = L("在文件管理器中显示");
        name = QStringLiteral("revealButton");
        break;
    }
    auto* button = new DocumentActionButton(documentSymbolIcon(symbol, color, 18), 18, card_);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    connect(button, &QAbstractButton::clicked, this, [this, action] {
        if (actionHandler_) {
            actionHandler_(action);
        }
    });
    buttons_[static_cast<int>(action)] = button;
    return button;
}

} // namespace tn

#include "document_row_view.moc"
