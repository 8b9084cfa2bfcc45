#pragma once

#include "records/document_manager_view_model.h"
#include "ui/kit/hover_button.h"

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include <functional>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;

namespace tn {

// A one-line label that elides its text in the middle when it is too narrow.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An action of a row: its symbol in the middle of a 28 × 28 frame, dimmed while pressed, with a focus
// ring around the frame when the keyboard brought the focus there.
class DocumentActionButton : public HoverButton {
    Q_OBJECT
public:
    DocumentActionButton(QIcon icon, int iconSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    int iconSize_;
};

// The card of a row: white, rounded, with an outline and a shadow that turn blue and show while the
// pointer is over it.
class DocumentCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal hoverProgress READ hoverProgress WRITE setHoverProgress)
public:
    static constexpr int HoverAnimationMs = 200;

    explicit DocumentCard(QWidget* parent = nullptr);
    qreal hoverProgress() const { return hoverProgress_; }
    void setHoverProgress(qreal progress);
    bool isHovered() const { return isHovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animateTo(qreal target);

    bool isHovered_ = false;
    qreal hoverProgress_ = 0;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
};

// One record of the document manager: its time, then a card with its icon, name, date and the three
// actions. Tab visits the actions in the order copy, reveal, delete: the harmless ones come first, so
// the first Tab into a row never lands on the one that cannot be undone.
class DocumentRowView : public QWidget {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(DocumentRowAction)>;

    DocumentRowView(FileRecord record, const QTimeZone& timeZone, ActionHandler actionHandler, QWidget* parent = nullptr);

    const FileRecord& record() const { return record_; }
    DocumentCard* card() const { return card_; }
    QAbstractButton* button(DocumentRowAction action) const;

private:
    QAbstractButton* makeButton(DocumentRowAction action);

    FileRecord record_;
    ActionHandler actionHandler_;
    DocumentCard* card_ = nullptr;
    QAbstractButton* buttons_[3] = {};
};

} // namespace tn
