#pragma once

#include "ui/home/carousel_model.h"
#include "ui/home/link_status.h"

#include <QAbstractAnimation>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QVariantAnimation;

namespace tn {

// The heights of the rows under a tip's picture; 0 for a row the page (or the page set) does not have.
struct TipRows {
    int title = 0;
    int hint = 0;
    int note = 0;
};

// One tip: its picture in a rounded frame, its title, and its small print. The parts sit at the heights
// of the rows the carousel gives (setRows), the same on every page of a set, the block centred.
class TipPageView : public QWidget {
    Q_OBJECT
public:
    TipPageView(const TipPage& page, QWidget* parent = nullptr);

    // The accessibility hint shows only while the permission is missing.
    void setAccessibilityAuthorized(bool authorized);
    QAbstractButton* accessibilityHint() const { return hint_; }
    QWidget* picture() const { return picture_; }
    QLabel* title() const { return title_; }
    QLabel* note() const { return note_; }

    // The rows this page needs at this width.
    TipRows neededRows(int width) const;
    void setRows(TipRows rows);

signals:
    void accessibilityHintClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* picture_ = nullptr;
    QLabel* title_ = nullptr;
    QAbstractButton* hint_ = nullptr;
    QLabel* note_ = nullptr;
    TipRows rows_;
};

// The tips carousel: the pages of a CarouselModel laid in a strip three copies long, shifted so that
// the model's page fills the view; turns glide on a damped spring. Presses that move 10 px become drags
// of the strip; shorter ones still reach the page's controls.
// During a glide the live strip is hidden and pictures of the pages, rendered once at the screen's pixel
// ratio, slide in its place: a turn paints two pixmaps a frame instead of every widget of the pages. The
// pictures are taken again after a change of the page set, the permission, the palette, the font or the size.
//
// Main thread. The model is the one truth; the view follows it through onMoved. The model outlives the
// carousel.
class TipsCarousel : public QWidget {
    Q_OBJECT
public:
    TipsCarousel(CarouselModel& model, QWidget* parent = nullptr);
    ~TipsCarousel() override;

    void setPages(const QList<TipPage>& pages);
    void setAccessibilityAuthorized(bool authorized);

    // The strip's position now (tests).
    qreal stripX() const;
    QList<TipPageView*> pageViews() const { return pages_; }
    // Pictures of the pages stand in for the strip (a glide runs).
    bool isGliding() const { return gliding_; }

signals:
    void accessibilityHintClicked();
    // The model's page changed.
    void positionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(CarouselMotion motion);
    void layoutStrip();
    void layoutRows();
    void watch(QWidget* widget);
    void placeStrip(qreal x);
    void motionStateChanged(QAbstractAnimation::State state);
    bool takeShots();
    void dropShots();
    void endGlide();

    CarouselModel& model_;
    QWidget* strip_;
    QList<TipPageView*> pages_;
    QVariantAnimation* motion_;
    bool authorized_ = true;
    int shownIndex_ = 0;
    qreal target_ = 0;
    // One picture per page of the set (empty: to be taken) of the rows that hold the pages' parts
    // (shotBand_, the rows a glide repaints), on the backdrop's colour when it is plain; the strip's
    // position while they stand in.
    QList<QPixmap> shots_;
    QRect shotBand_;
    QColor backdrop_;
    qreal shotRatio_ = 0;
    bool gliding_ = false;
    qreal glideX_ = 0;
    int paintedX_ = 0;
    // The press that may become a drag.
    bool pressed_ = false;
    QPointF pressAt_;
    QPointer<QAbstractButton> pressedButton_;
};

} // namespace tn
