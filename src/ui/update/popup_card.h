#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace tn {

class PlainButton;

// The popup buttons: the title at 14 px, as wide as the card allows, 36 px high, corners of radius 8,
// drawn without the platform's frame. Primary: white on blue; secondary: black on light grey; danger:
// red on pale red. Disabled, the text stays readable (a download's progress shows on it).
PlainButton* primaryButtonLabel(const QString& title);
PlainButton* secondaryButtonLabel(const QString& title);
PlainButton* dangerButtonLabel(const QString& title);

// The text with line breaks where a label of that font and line width would wrap it, placed so that it
// reads as written: a paragraph that wraps is broken after its clauses where that costs no extra line
// and leaves no line much shorter than the others, else into lines of even length; no last word or
// character stands alone on its line. A paragraph that fits stays as it is.
QString readableLines(const QString& text, const QFont& font, int lineWidth);

// The card of a popup or update card: a fixed-width vertical stack (spacing 12, padding 20) on the
// palette's base colour (lighter than the window, so the grey secondary button stands out), with corners
// of radius 16. Its shadow is drawn by the DimmingLayer under it.
// Clicks on the card never reach the layer below.
class PopupCard : public QWidget {
    Q_OBJECT
public:
    explicit PopupCard(int width, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return layout_; }
    // A centred stack of texts, spacing 6.
    QVBoxLayout* addTextStack();
    // A centred line of plain text in a stack of this card, wrapped as readableLines says (a word wider
    // than the card wraps inside it).
    QLabel* addText(QVBoxLayout* stack, const QString& text, int pixelSize, QFont::Weight weight, const QColor& color);
    // A stack of buttons, spacing 10, 4 px below what comes before it.
    void addButtonStack(const QList<QAbstractButton*>& buttons);

    static constexpr qreal CornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// Black at 15 % over the whole of its parent (it follows the parent's size), with one PopupCard centred
// on it. A click on the dimmed area runs the tap action; without one the click is swallowed, so the
// window's controls below stay unreachable either way. The keyboard too: while the layer is shown the
// focus stays on the card's buttons (Tab and Shift+Tab go round them in order; with none enabled, on
// the card itself), focus that lands below is brought back, keys sent below are dropped, Return and
// Enter press the focused button (the card's first, its default, until Tab moves on), and Escape runs
// the escape action when there is one (cards with a way to cancel). The focused button shows its focus
// ring from the moment the card opens, since Return would press it. The scrolling keys (Up, Down, Page
// Up, Page Down, Home, End, with or without Ctrl) scroll the card's scroll area, when it has one, wherever
// the focus is on the card. However the layer goes (hidden or
// deleted), the focus goes back to where it was before the card opened; when that is gone (or the card
// opened before the window had a focus), a closed card gives it to the window's first shown button.
// Nothing hidden keeps it.
class DimmingLayer : public QWidget {
    Q_OBJECT
public:
    explicit DimmingLayer(QWidget* parent);
    ~DimmingLayer() override;

    void setCard(PopupCard* card);
    PopupCard* card() const { return card_; }
    void setTapAction(std::function<void()> action) { tap_ = std::move(action); }
    void setEscapeAction(std::function<void()> action) { escape_ = std::move(action); }

    // Places the layer over the whole parent and the card in its middle.
    void relayout();
    // Gives the focus to the card: its first enabled button, else the card itself.
    void focusCard();
    // What Return presses: the focused button of the card, else its first enabled one.
    void pressDefaultButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The card's buttons that can take the focus, in their order.
    QList<QWidget*> focusTargets() const;
    // Under the layer: inside the parent it covers, but not on the layer.
    bool covers(QObject* object) const;
    // Hands the focus back when it is on the layer or nowhere: to where it was before; else, while the
    // window shows and `fallBack` holds, to the window's first shown button (with its ring); else to
    // nothing.
    void releaseFocus(bool fallBack);
    // The first button of the window in Tab order that shows, is enabled and is not on the layer.
    QWidget* firstWindowButton() const;
    // Scrolls the card's scroll area for a scrolling key; false for any other key, or without one.
    bool scrollCard(const QKeyEvent* event);

    QPointer<QWidget> restoreFocus_; // where the focus was when the layer was shown

    QPointer<PopupCard> card_;
    std::function<void()> tap_;
    std::function<void()> escape_;
    bool trapping_ = false;
    bool pressed_ = false;
    // The card's shadow, drawn once per card size and pixel ratio.
    QImage shadow_;
    QSize shadowCardSize_;
    qreal shadowMargin_ = 0; // in logical pixels, on every side of the card
};

// The body of the check-failed and download-failed popups: the title (16 px semibold), the message
// (13 px, secondary) and the buttons below.
PopupCard* makeFailurePopupCard(const QString& title, const QString& message, const QList<QAbstractButton*>& buttons,
                                int width, QWidget* parent = nullptr);

} // namespace tn
