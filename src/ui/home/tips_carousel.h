#pragma once

#include "ui/home/carousel_model.h"
#include "ui/home/link_status.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QVariantAnimation;

namespace tn {

// One tip: its picture in a rounded frame, its title, and its small print.
class TipPageView : public QWidget {
    Q_OBJECT
public:
    TipPageView(const TipPage& page, QWidget* parent = nullptr);

    // The accessibility hint shows only while the permission is missing.
    void setAccessibilityAuthorized(bool authorized);
    QAbstractButton* accessibilityHint() const { return hint_; }

signals:
    void accessibilityHintClicked();

private:
    QAbstractButton* hint_ = nullptr;
};

// The tips carousel: the pages of a CarouselModel laid in a strip three copies long, shifted so that
// the model's page fills the view; turns glide on a damped spring. Presses that move 10 px become drags
// of the strip; shorter ones still reach the page's controls.
//
// Main thread. The model is the one truth; the view follows it through onMoved.
class TipsCarousel : public QWidget {
    Q_OBJECT
public:
    TipsCarousel(CarouselModel& model, QWidget* parent = nullptr);

    void setPages(const QList<TipPage>& pages);
    void setAccessibilityAuthorized(bool authorized);

    // The strip's position now (tests).
    qreal stripX() const;
    QList<TipPageView*> pageViews() const { return pages_; }

signals:
    void accessibilityHintClicked();
    // The model's page changed.
    void positionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(CarouselMotion motion);
    void layoutStrip();
    void watch(QWidget* widget);

    CarouselModel& model_;
    QWidget* strip_;
    QList<TipPageView*> pages_;
    QVariantAnimation* motion_;
    bool authorized_ = true;
    int shownIndex_ = 0;
    qreal target_ = 0;
    // The press that may become a drag.
    bool pressed_ = false;
    QPointF pressAt_;
    QPointer<QAbstractButton> pressedButton_;
};

} // namespace tn
