#pragma once

#include "core/scheduler.h"

#include <QPoint>
#include <QPointF>

#include <functional>
#include <limits>
#include <optional>

namespace tn {

struct CarouselConfig {
    Ms autoTurnInterval{5000};
    Ms normalizeDelay{450}; // after a turn left the middle copy, once the motion has settled
    Ms swipeCooldown{350};  // at most one swipe turn per this much time
    Ms swipeHold{500};      // the automatic turn waits this long after a swipe
    double swipeThreshold = 25;      // |dx| a swipe must exceed (see wheelSwipeDelta)
    double dragTurnFraction = 0.2;   // of the width a drag must pass to turn
    double dragMinimumDistance = 10; // before a press becomes a drag
};

// How a change of position is shown.
enum class CarouselMotion {
    none, // at once (following a drag, or keeping the loop: the same page is at both places)
    turn, // a spring of 0.4 s, damping 0.8
    jump, // a spring of 0.5 s, critically damped (dot clicks)
};

// The tips carousel without widgets. The n pages sit three times in a row; the middle copy is home, a
// turn past either end lands in an outer copy and is moved back by n, unseen, once the motion has
// settled. Turns come from the clock every 5 s, from drags, from horizontal wheel swipes and from the dots.
//
// Main thread only. onMoved is told of every change of loopedIndex or dragOffset.
class CarouselModel {
public:
    explicit CarouselModel(Scheduler& scheduler, CarouselConfig config = {});

    std::function<void(CarouselMotion)> onMoved;

    int pageCount() const { return n_; }
    int loopedIndex() const { return loopedIndex_; }
    double dragOffset() const { return dragOffset_; }
    // A drag runs, or a swipe just turned: the automatic turn waits.
    bool isDragging() const { return dragActive_ || swipeHold_; }
    bool isDragActive() const { return dragActive_; }
    // The page shown: 0..n-1 (0 without pages).
    int currentPage() const;
    // Horizontal position of the strip for pages of this width.
    double stripOffset(double width) const { return dragOffset_ - loopedIndex_ * width; }

    // The carousel comes on screen: first page of the middle copy, the automatic turn starts.
    void appear();
    // The carousel's window is hidden or minimized (false) or back (true): the automatic turn stops, and
    // comes a full interval after the carousel is back.
    void setOnScreen(bool onScreen);
    // A new page set. A different count restarts the automatic turn; the position is kept.
    void setPageCount(int n);
    // Back to the first page (the LAN connection changed).
    void resetToFirstPage();

    void turn(int step, CarouselMotion motion = CarouselMotion::turn);
    // A click on the dot of page i.
    void goToPage(int page);

    // A press moved by translation since it began; becomes a drag past the minimum distance.
    void dragMoved(QPointF translation);
    // The press ended; a drag past a fifth of the width turns one page. False when it was no drag.
    bool dragEnded(QPointF translation, double width);

    // A horizontal wheel swipe of dx (negative: towards the next page). True when it turned.
    bool swipe(double dx);

private:
    void setIndex(int index, CarouselMotion motion);
    void scheduleLoopNormalization();
    void normalizeLoopedIndex();
    void restartAutoTurn();
    void moved(CarouselMotion motion);

    Scheduler& scheduler_;
    CarouselConfig config_;
    int n_ = 0;
    int loopedIndex_ = 0;
    double dragOffset_ = 0;
    bool dragActive_ = false;
    bool swipeHold_ = false;
    bool appeared_ = false;
    bool onScreen_ = true;
    qint64 lastTrackpadSwipeTime_ = std::numeric_limits<qint64>::min() / 2;
    ScheduledTask normalizeTask_;
    ScheduledTask autoTurnTask_;
    ScheduledTask swipeHoldTask_;
};

// The horizontal swipe in a wheel event, or none when the scroll is mostly vertical (it belongs to
// someone else). Pixel deltas (touchpads) count as they are; without them the angle delta counts a
// quarter: one 15° notch of a horizontal wheel (120 eighths) is 30, past the threshold of 25, so a
// notch turns a page while a touchpad has to be swiped briskly. Both follow Qt's sign: positive scrolls
// towards the left, i.e. the previous page.
std::optional<double> wheelSwipeDelta(QPoint pixelDelta, QPoint angleDelta);

} // namespace tn
