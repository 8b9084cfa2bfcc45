#pragma once

#include "records/document_manager_view_model.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;
class QToolButton;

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
// actions.
class DocumentRowView : public QWidget {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(DocumentRowAction)>;

    DocumentRowView(FileRecord record, const QTimeZone& timeZone, ActionHandler actionHandler, QWidget* parent = nullptr);

    const FileRecord& record() const { return record_; }
    DocumentCard* card() const { return card_; }
    QToolButton* button(DocumentRowAction action) const;

private:
    QToolButton* makeButton(DocumentRowAction action);

    FileRecord record_;
    ActionHandler actionHandler_;
    DocumentCard* card_ = nullptr;
    QToolButton* buttons_[3] = {};
};

} // namespace tn
