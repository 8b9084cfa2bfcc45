#pragma once

#include "ui/drop/drop_display_state.h"

#include <QColor>
#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace tn {

// The face of a drop target: a rounded plate with a soft shadow, a border in the state's colour, the
// state's icon over its text. The floating panel shows it small (its content view), the home page large
// (the feedback card). A change of state cross-fades over 0.2 s while animations are on, and a change of
// a view that is not on screen shows at once.
//
// Main thread. Draws only; it takes no mouse or drop events (its host does).
class DropFeedbackView : public QWidget {
    Q_OBJECT
public:
    struct Look {
        qreal symbolSide;   // icons that are symbols
        qreal imageSide;    // application images, fitted into a square of this side
        int textPixelSize;
        qreal spacing;      // between icon and text
        qreal textInset;    // left and right of the text
        qreal shadowAlpha;
        qreal fillAlpha;    // of the plate: a thin material, nearly opaque since nothing blurs what lies below
    };
    static const Look panelLook;
    static const Look cardLook;

    // Room kept around the plate for its shadow (the plate sits 4 higher than centred: the shadow falls down).
    static constexpr int ShadowMargin = 16;

    explicit DropFeedbackView(const Look& look, QWidget* parent = nullptr);

    MiniPanelDisplayState state() const { return state_; }
    void setState(MiniPanelDisplayState state);
    // Without a shadow the plate fills the whole view (a window that cannot be see-through).
    void setShadowVisible(bool visible);
    int margin() const { return shadowVisible_ ? ShadowMargin : 0; }

    // The whole view's opacity, for fading it in and out.
    qreal presence() const { return presence_; }
    void setPresence(qreal presence);

    // The text shown now.
    QString text() const;
    QRectF plateRect() const;

    static QColor resolve(StyleColor color, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintContent(QPainter& p, MiniPanelDisplayState state, qreal opacity);
    const QImage& shadow(qreal dpr);

    Look look_;
    MiniPanelDisplayState state_ = MiniPanelDisplayState::waitingForDrop;
    MiniPanelDisplayState previous_ = MiniPanelDisplayState::waitingForDrop;
    qreal progress_ = 1.0;
    qreal presence_ = 1.0;
    bool shadowVisible_ = true;
    QVariantAnimation* change_;
    QImage shadow_;
    QSize shadowFor_;
};

} // namespace tn
