/*
 * Tracks a looping carousel through a looped index that normally stays in the middle copy, n to 2n
 * − 1, so a turn either way has room before wrapping; currentPage() reduces it modulo the page
 * count n. Each change goes through setIndex or moved, which reports the motion to onMoved. A
 * delayed normalization shifts an index that left the middle copy by whole multiples of n, with no
 * motion. Scheduler tasks drive the auto-turn, the swipe hold and the normalization, each held in
 * its own ScheduledTask member.
 */
#include "ui/home/carousel_model.h"

#include <cmath>

namespace tn {

CarouselModel::CarouselModel(Scheduler& scheduler, CarouselConfig config)
    : scheduler_(scheduler)
    , config_(config)
{
}

int CarouselModel::currentPage() const
{
    if (n_ < 1) {
        return 0;
    }
    const int r = loopedIndex_ % n_;
    // The C++ remainder keeps the sign of the index, so −1 with n = 3 gives −1, corrected to page
    // 2.
    return r < 0 ? r + n_ : r;
}

void CarouselModel::moved(CarouselMotion motion)
{
    if (onMoved) {
        onMoved(motion);
    }
}

void CarouselModel::setIndex(int index, CarouselMotion motion)
{
    loopedIndex_ = index;
    moved(motion);
    scheduleLoopNormalization();
}

void CarouselModel::appear()
{
    appeared_ = true;
    onScreen_ = true;
    // Index n is page 0 of the middle copy.
    setIndex(n_, CarouselMotion::none);
    restartAutoTurn();
}

void CarouselModel::setOnScreen(bool onScreen)
{
    if (onScreen == onScreen_) {
        return;
    }
    onScreen_ = onScreen;
    if (appeared_) {
        restartAutoTurn();
    }
}

void CarouselModel::setPageCount(int n)
{
    if (n == n_) {
        return;
    }
    // Negative counts clamp to 0, which stops turns and the auto-turn.
    n_ = std::max(n, 0);
    scheduleLoopNormalization();
    if (appeared_) {
        restartAutoTurn();
    }
}

void CarouselModel::resetToFirstPage()
{
    setIndex(n_, CarouselMotion::none);
}

void CarouselModel::turn(int step, CarouselMotion motion)
{
    if (n_ < 1 || step == 0) {
        return;
    }
    setIndex(loopedIndex_ + step, motion);
}

void CarouselModel::goToPage(int page)
{
    // The step is the plain difference: from page 2 to page 0 with n = 3 it is −2, a jump back
    // over two pages.
    turn(page - currentPage(), CarouselMotion::jump);
}

void CarouselModel::dragMoved(QPointF translation)
{
    if (!dragActive_) {
        // Travel shorter than the minimum distance leaves the drag inactive, so dragEnded then
        // reports false.
        if (std::hypot(translation.x(), translation.y()) < config_.dragMinimumDistance) {
            return;
        }
        dragActive_ = true;
    }
    dragOffset_ = translation.x();
    moved(CarouselMotion::none);
}

bool CarouselModel::dragEnded(QPointF translation, double width)
{
    if (!dragActive_) {
        return false;
    }
    dragActive_ = false;
    const double threshold = config_.dragTurnFraction * width;
    // Dragging left past the fraction of the width turns forward, dragging right past it turns
    // back, and anything shorter gives 0.
    const int step = translation.x() < -threshold ? 1 : translation.x() > threshold ? -1 : 0;
    dragOffset_ = 0;
    if (step != 0 && n_ > 0) {
        setIndex(loopedIndex_ + step, CarouselMotion::turn);
    } else {
        moved(CarouselMotion::turn); // springs back
    }
    return true;
}

bool CarouselModel::swipe(double dx)
{
    const qint64 now = scheduler_.nowMs();
    // A swipe within the cooldown of the last one that turned is refused, so one trackpad gesture
    // sends many events but only turns once.
    if (now - lastTrackpadSwipeTime_ <= config_.swipeCooldown.count()) {
        return false;
    }
    const int step = dx < -config_.swipeThreshold ? 1 : dx > config_.swipeThreshold ? -1 : 0;
    if (step == 0 || n_ < 1) {
        return false;
    }
    lastTrackpadSwipeTime_ = now;
    swipeHold_ = true;
    swipeHoldTask_ = scheduler_.schedule(config_.swipeHold, [this] { swipeHold_ = false; });
    turn(step);
    return true;
}

void CarouselModel::scheduleLoopNormalization()
{
    // An index already in the middle copy needs no normalization.
    if (n_ == 0 || (loopedIndex_ >= n_ && loopedIndex_ < 2 * n_)) {
        return;
    }
    normalizeTask_ = scheduler_.schedule(config_.normalizeDelay, [this] { normalizeLoopedIndex(); });
}

void CarouselModel::normalizeLoopedIndex()
{
    if (n_ <= 0) {
        return;
    }
    int index = loopedIndex_;
    // With n = 3, index 1 becomes 4 and index 7 becomes 4, both page 1.
    while (index < n_) {
        index += n_;
    }
    while (index >= 2 * n_) {
        index -= n_;
    }
    if (index != loopedIndex_) {
        loopedIndex_ = index;
        moved(CarouselMotion::none);
    }
}

void CarouselModel::restartAutoTurn()
{
    autoTurnTask_.reset();
    if (n_ == 0 || !onScreen_) {
        return;
    }
    autoTurnTask_ = scheduler_.schedule(config_.autoTurnInterval, [this] {
        if (!isDragging()) {
            turn(1);
        }
        // Rescheduled after every firing, so the interval counts from the last tick; a tick during
        // a drag skips the turn but keeps the timer.
        restartAutoTurn();
    });
}

std::optional<double> wheelSwipeDelta(QPoint pixelDelta, QPoint angleDelta)
{
    // Without pixel deltas the wheel's angle delta, in eighths of a degree, is divided by 4: one
    // 120 notch counts as 30.
    const QPointF d = !pixelDelta.isNull() ? QPointF(pixelDelta) : QPointF(angleDelta) / 4.0;
    // Only a mainly horizontal movement counts as a swipe; a vertical or diagonal tie gives no
    // value.
    if (std::abs(d.x()) > std::abs(d.y())) {
        return d.x();
    }
    return std::nullopt;
}

} // namespace tn
