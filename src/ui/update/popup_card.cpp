#include "ui/update/popup_card.h"

#include "core/localize.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QFontMetrics>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tn {

namespace {

constexpr int kButtonHeight = 36;
constexpr qreal kButtonRadius = 8;
constexpr qreal kShadowBlur = 20;
constexpr QPointF kShadowOffset{0, 8};
constexpr qreal kShadowOpacity = 0.18;

// One horizontal and one vertical box-blur pass over the alpha of a premultiplied image.
void boxBlur(QImage& image, int radius)
{
    if (radius < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto pixel = [&](int i) -> QRgb& {
                const int x = horizontal ? i : o;
                const int y = horizontal ? o : i;
                return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
            };
            for (int i = 0; i < inner; ++i) {
                line[static_cast<size_t>(i)] = qAlpha(pixel(i));
            }
            int sum = 0;
            const int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) {
                sum += (i >= 0 && i < inner) ? line[static_cast<size_t>(i)] : 0;
            }
            for (int i = 0; i < inner; ++i) {
                const int a = sum / window;
                pixel(i) = qRgba(0, 0, 0, a);
                const int out = i - radius;
                const int in = i + radius + 1;
                sum -= (out >= 0 && out < inner) ? line[static_cast<size_t>(out)] : 0;
                sum += (in >= 0 && in < inner) ? line[static_cast<size_t>(in)] : 0;
            }
        }
    };
    pass(true);
    pass(false);
}

// The soft shadow of a rounded card, in device pixels, with a margin of blur on every side.
QImage makeShadow(QSize cardSize, qreal dpr, int& margin)
{
    margin = static_cast<int>(std::ceil(kShadowBlur * dpr * 1.5));
    QImage image(QSize(static_cast<int>(cardSize.width() * dpr), static_cast<int>(cardSize.height() * dpr))
                     + QSize(2 * margin, 2 * margin),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * kShadowOpacity)));
        p.drawRoundedRect(QRectF(margin, margin, cardSize.width() * dpr, cardSize.height() * dpr),
                          PopupCard::CornerRadius * dpr, PopupCard::CornerRadius * dpr);
    }
    // Three box passes approximate a Gaussian whose spread matches the blur radius.
    const int box = std::max(1, static_cast<int>(std::lround(kShadowBlur * dpr / 3.0)));
    for (int i = 0; i < 3; ++i) {
        boxBlur(image, box);
    }
    image.setDevicePixelRatio(dpr);
    return image;
}

// The text with a break opportunity between the characters of every stretch that is wider than a
// line on its own (a long file name or checksum in the installer's message), so that it wraps rather
// than running past both edges of the card. Stretches that fit keep their ordinary breaks.
QString breakableWithin(const QString& text, const QFont& font, int lineWidth)
{
    const QFontMetrics metrics(font);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    QString out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) {
            end = text.size();
        }
        const QString stretch = text.mid(start, end - start);
        if (metrics.horizontalAdvance(stretch.trimmed()) <= lineWidth) {
            out += stretch;
        } else {
            for (qsizetype i = 0; i < stretch.size(); ++i) {
                out += stretch[i];
                const bool splitsPair = stretch[i].isHighSurrogate();
                if (!splitsPair && i + 1 < stretch.size() && !stretch[i + 1].isSpace()) {
                    out += QChar(0x200B); // zero-width space
                }
            }
        }
        start = end;
    }
    return out;
}

// Where a line of the text ends at each width: (start, length) of every line, as a label wraps it.
QList<QPair<int, int>> wrappedLines(const QString& text, const QFont& font, qreal lineWidth)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<QPair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

bool endsClause(QChar c)
{
    static const QString ends = QStringLiteral("，。；：！？、,;:!?");
    return ends.contains(c);
}

// One paragraph broken into lines that read as written, when it wraps at all: after its clauses (at
// "，" and the like) where that takes no more lines than wrapping would and leaves no line much
// shorter than the longest, else into lines of even length (the narrowest width that keeps the number
// of lines). Either way no last word or character stands alone on its line.
QStringList readableParagraph(const QString& paragraph, const QFont& font, int lineWidth)
{
    const QList<QPair<int, int>> natural = wrappedLines(paragraph, font, lineWidth);
    if (natural.size() <= 1) {
        return {paragraph};
    }
    const QFontMetricsF metrics(font);
    const auto width = [&](const QString& line) { return metrics.horizontalAdvance(line.trimmed()); };

    QStringList clauses;
    for (qsizetype i = 0, start = 0; i < paragraph.size(); ++i) {
        const bool last = i + 1 == paragraph.size();
        if (last || (endsClause(paragraph[i]) && !paragraph[i + 1].isSpace())
            || (paragraph[i].isSpace() && i > 0 && endsClause(paragraph[i - 1]))) {
            clauses << paragraph.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    QStringList packed;
    bool fits = true;
    for (const QString& clause : clauses) {
        fits = fits && width(clause) <= lineWidth;
        if (!packed.isEmpty() && width(packed.last() + clause) <= lineWidth) {
            packed.last() += clause;
        } else {
            packed << clause;
        }
    }
    if (fits && packed.size() <= natural.size()) {
        qreal shortest = lineWidth;
        qreal longest = 0;
        for (const QString& line : packed) {
            shortest = std::min(shortest, width(line));
            longest = std::max(longest, width(line));
        }
        if (shortest * 3 >= longest) {
            for (QString& line : packed) {
                line = line.trimmed();
            }
            return packed;
        }
    }

    int low = 1;
    int high = lineWidth;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (wrappedLines(paragraph, font, mid).size() <= natural.size()) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    QStringList lines;
    for (const auto& [start, length] : wrappedLines(paragraph, font, high)) {
        lines << paragraph.mid(start, length).trimmed();
    }
    return lines;
}

} // namespace

QString readableLines(const QString& text, const QFont& font, int lineWidth)
{
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        out << readableParagraph(paragraph, font, lineWidth);
    }
    return out.join(QLatin1Char('\n'));
}

namespace {

PlainButton* popupButton(const QString& title, PlainButton::Look look)
{
    look.radius = kButtonRadius;
    look.disabledTextAlpha = 0.75;
    auto* button = new PlainButton(title, UiStyle::font(14), look);
    button->setFixedHeight(kButtonHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

PlainButton* primaryButtonLabel(const QString& title)
{
    return popupButton(title, {Qt::white, UiStyle::blue()});
}

PlainButton* secondaryButtonLabel(const QString& title)
{
    return popupButton(title, {Qt::black, UiStyle::grey(0.93)});
}

PlainButton* dangerButtonLabel(const QString& title)
{
    QColor fill = UiStyle::red();
    fill.setAlphaF(0.12f);
    return popupButton(title, {UiStyle::red(), fill});
}

PopupCard::PopupCard(int width, QWidget* parent)
    : QWidget(parent)
    , layout_(new QVBoxLayout(this))
{
    setFixedWidth(width);
    layout_->setContentsMargins(20, 20, 20, 20);
    layout_->setSpacing(12);
    layout_->setAlignment(Qt::AlignHCenter);
}

QVBoxLayout* PopupCard::addTextStack()
{
    auto* stack = new QVBoxLayout();
    stack->setSpacing(6);
    stack->setContentsMargins(0, 0, 0, 0);
    layout_->addLayout(stack);
    return stack;
}

QLabel* PopupCard::addText(QVBoxLayout* stack, const QString& text, int pixelSize, QFont::Weight weight, const QColor& color)
{
    const QFont font = UiStyle::font(pixelSize, weight);
    const QMargins margins = layout_->contentsMargins();
    const int lineWidth = width() - margins.left() - margins.right();
    QLabel* label = UiStyle::plainLabel(readableLines(breakableWithin(text, font, lineWidth), font, lineWidth), font,
                                        color, this);
    label->setWordWrap(true);
    stack->addWidget(label);
    return label;
}

void PopupCard::addButtonStack(const QList<QAbstractButton*>& buttons)
{
    auto* stack = new QVBoxLayout();
    stack->setSpacing(10);
    stack->setContentsMargins(0, 4, 0, 0);
    for (QAbstractButton* b : buttons) {
        stack->addWidget(b);
    }
    layout_->addLayout(stack);
}

void PopupCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
}

void PopupCard::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void PopupCard::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

DimmingLayer::DimmingLayer(QWidget* parent)
    : QWidget(parent)
{
    Q_ASSERT(parent);
    parent->installEventFilter(this);
    setAttribute(Qt::WA_NoSystemBackground);
    relayout();
}

DimmingLayer::~DimmingLayer()
{
    if (trapping_) {
        qApp->removeEventFilter(this);
        trapping_ = false;
    }
    releaseFocus(false);
}

void DimmingLayer::setCard(PopupCard* card)
{
    card_ = card;
    card->setParent(this);
    card->show();
    relayout();
}

void DimmingLayer::relayout()
{
    if (QWidget* p = parentWidget()) {
        setGeometry(p->rect());
    }
    if (card_) {
        const int w = card_->width();
        const int h = card_->hasHeightForWidth() ? card_->heightForWidth(w) : card_->sizeHint().height();
        card_->setFixedHeight(h);
        card_->move((width() - w) / 2, (height() - h) / 2);
    }
    update();
}

bool DimmingLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
    }
    if (!trapping_) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::FocusIn:
        if (covers(watched)) {
            // Later: the focus change that brought it here is still under way.
            QMetaObject::invokeMethod(this, &DimmingLayer::focusCard, Qt::QueuedConnection);
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (covers(watched)) {
            focusCard();
            return true;
        }
        // Before the focused button: it would take Up and Down to move the focus.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))
            && scrollCard(static_cast<QKeyEvent*>(event))) {
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

bool DimmingLayer::covers(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    QWidget* covered = parentWidget();
    return widget && covered && (widget == covered || covered->isAncestorOf(widget)) && widget != this
        && !isAncestorOf(widget);
}

QList<QWidget*> DimmingLayer::focusTargets() const
{
    QList<QWidget*> targets;
    if (!card_) {
        return targets;
    }
    for (QAbstractButton* button : card_->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(card_) && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) {
            targets << button;
        }
    }
    // In the order the card shows them, top to bottom.
    std::stable_sort(targets.begin(), targets.end(), [this](QWidget* a, QWidget* b) {
        return a->mapTo(card_, QPoint()).y() < b->mapTo(card_, QPoint()).y();
    });
    return targets;
}

void DimmingLayer::focusCard()
{
    if (!isVisible() || !card_) {
        return;
    }
    const QList<QWidget*> targets = focusTargets();
    QWidget* focused = QApplication::focusWidget();
    if (focused && targets.contains(focused)) {
        return;
    }
    if (targets.isEmpty()) {
        card_->setFocus(Qt::OtherFocusReason);
        return;
    }
    targets.first()->setFocus(Qt::OtherFocusReason);
    // Return presses the focused button: the ring shows which one, whether or not the keyboard was used
    // in this window before.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    targets.first()->update();
}

void DimmingLayer::releaseFocus(bool fallBack)
{
    QWidget* focused = window()->focusWidget();
    const bool onLayer = focused && isAncestorOf(focused);
    const bool lost = !focused || !focused->isVisible();
    if (!onLayer && !(fallBack && lost)) {
        return; // somewhere else
    }
    QWidget* back = restoreFocus_;
    restoreFocus_ = nullptr;
    if (back && back->window() == window() && back->isVisible() && back->isEnabled() && !isAncestorOf(back)) {
        back->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Nothing to go back to: the card may have opened before the window first had a focus.
    if (QWidget* first = fallBack && window()->isVisible() ? firstWindowButton() : nullptr) {
        first->setFocus(Qt::OtherFocusReason);
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        first->update();
    } else if (focused) {
        focused->clearFocus(); // keys go to the window itself
    }
}

QWidget* DimmingLayer::firstWindowButton() const
{
    QWidget* top = window();
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        if (qobject_cast<QAbstractButton*>(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()
            && w != this && !isAncestorOf(w)) {
            return w;
        }
    }
    return nullptr;
}

bool DimmingLayer::focusNextPrevChild(bool next)
{
    if (!isVisible()) {
        // Going: the focus leaves the card (hideEvent has handed it back already).
        return QWidget::focusNextPrevChild(next);
    }
    // Tab and Shift+Tab go round the card's buttons and never leave the card.
    const QList<QWidget*> targets = focusTargets();
    if (targets.isEmpty()) {
        if (card_) {
            card_->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    const qsizetype at = targets.indexOf(QApplication::focusWidget());
    const qsizetype count = targets.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    if (targets[to]->hasFocus()) {
        // The only button, focused already: setFocus would change nothing, yet Tab asks for the ring.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        targets[to]->update();
    } else {
        targets[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

void DimmingLayer::pressDefaultButton()
{
    if (!isVisible()) {
        return; // a card that is gone presses nothing
    }
    const QList<QWidget*> targets = focusTargets();
    if (targets.isEmpty()) {
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    auto* button = qobject_cast<QAbstractButton*>(targets.contains(focused) ? focused : targets.first());
    if (button) {
        button->click();
    }
}

bool DimmingLayer::scrollCard(const QKeyEvent* event)
{
    auto* area = card_ ? card_->findChild<QAbstractScrollArea*>() : nullptr;
    if (!area) {
        return false;
    }
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
    case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    case Qt::Key_Home: action = QAbstractSlider::SliderToMinimum; break;
    case Qt::Key_End: action = QAbstractSlider::SliderToMaximum; break;
    default: return false;
    }
    area->verticalScrollBar()->triggerAction(action);
    return true;
}

void DimmingLayer::keyPressEvent(QKeyEvent* event)
{
    if (!isVisible()) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape && escape_) {
        event->accept();
        escape_();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        pressDefaultButton();
        return;
    }
    // Nothing of the card's keys reaches the window below.
    event->accept();
}

void DimmingLayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!trapping_) {
        qApp->installEventFilter(this);
        trapping_ = true;
        // Where the focus goes back to. A card that replaces another one (a more important card over a
        // less important one) gives it back to where it was before that one.
        QWidget* focused = window()->focusWidget();
        if (!focused || !isAncestorOf(focused)) {
            restoreFocus_ = focused;
            for (QWidget* w = focused; w; w = w->parentWidget()) {
                if (auto* other = qobject_cast<DimmingLayer*>(w); other && other != this) {
                    restoreFocus_ = other->restoreFocus_;
                    break;
                }
            }
        }
    }
    focusCard();
}

void DimmingLayer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!isHidden()) {
        return; // the window went, with the card still on it
    }
    if (trapping_) {
        qApp->removeEventFilter(this);
        trapping_ = false;
    }
    // Before Qt moves the focus on from the hidden card by itself (to the card's next button otherwise).
    releaseFocus(true);
}

void DimmingLayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DimmingLayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.15)));
    if (!card_) {
        return;
    }
    const qreal dpr = devicePixelRatioF();
    if (shadow_.isNull() || !qFuzzyCompare(shadow_.devicePixelRatio(), dpr) || shadowCardSize_ != card_->size()) {
        int margin = 0;
        shadow_ = makeShadow(card_->size(), dpr, margin);
        shadowCardSize_ = card_->size();
        shadowMargin_ = margin / dpr;
    }
    p.drawImage(QPointF(card_->pos()) + kShadowOffset - QPointF(shadowMargin_, shadowMargin_), shadow_);
}

void DimmingLayer::mousePressEvent(QMouseEvent* event)
{
    pressed_ = true;
    event->accept();
}

void DimmingLayer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool tapped = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tapped && tap_) {
        tap_();
    }
}

PopupCard* makeFailurePopupCard(const QString& title, const QString& message, const QList<QAbstractButton*>& buttons,
                                int width, QWidget* parent)
{
    auto* card = new PopupCard(width, parent);
    QVBoxLayout* texts = card->addTextStack();
    card->addText(texts, title, 16, UiStyle::Semibold, UiStyle::primary(card));
    card->addText(texts, message, 13, QFont::Normal, UiStyle::secondary(card));
    card->addButtonStack(buttons);
    return card;
}

} // namespace tn
