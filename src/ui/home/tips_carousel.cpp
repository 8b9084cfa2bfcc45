#include "ui/home/tips_carousel.h"

#include "core/localize.h"
#include "ui/kit/animations.h"
#include "ui/kit/assets.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QVariantAnimation>

#include <cmath>

namespace tn {

namespace {

// A damped spring released from 0 towards 1, as a function of time in seconds.
qreal spring(qreal t, qreal response, qreal damping)
{
    const qreal omega = 2 * M_PI / response;
    if (damping >= 1) {
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    }
    const qreal decay = damping * omega;
    const qreal wd = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * t) * (std::cos(wd * t) + decay / wd * std::sin(wd * t));
}

// Easing curves take progress 0..1 over the animation's duration; these durations let each spring settle.
constexpr int kTurnMs = 600;
constexpr int kJumpMs = 750;
qreal turnCurve(qreal p)
{
    return p >= 1 ? 1 : spring(p * kTurnMs / 1000.0, 0.4, 0.8);
}
qreal jumpCurve(qreal p)
{
    return p >= 1 ? 1 : spring(p * kJumpMs / 1000.0, 0.5, 1.0);
}

// A tip page's parts: the picture's frame, the gap under it, the gap above each extra, the text's margins.
constexpr QSize kPictureSize{280, 150};
constexpr int kTitleGap = 16;
constexpr int kExtraGap = 16 + 4;
constexpr int kTextMargin = 40;

// The picture in its frame: the secondary colour at 10 %, rounded 16. Drawn once per colour and pixel
// ratio into the shared pixmap cache (the artwork is vectors, by far the dearest part of a page), then copied.
class TipPicture : public QWidget {
public:
    TipPicture(QString image, QWidget* parent)
        : QWidget(parent)
        , image_(std::move(image))
    {
        setFixedSize(kPictureSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor frame = palette().color(QPalette::WindowText);
        frame.setAlphaF(0.5 * 0.1);
        const qreal ratio = devicePixelRatioF();
        const QString key = QStringLiteral("tn-tip-picture:%1:%2:%3").arg(image_).arg(frame.rgba()).arg(ratio);
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap(size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(frame);
            p.drawRoundedRect(rect(), 16, 16);
            Assets::paint(image_, p, QRectF(rect()));
            p.end();
            QPixmapCache::insert(key, picture);
        }
        QPainter(this).drawPixmap(0, 0, picture);
    }

private:
    QString image_;
};

} // namespace

TipPageView::TipPageView(const TipPage& page, QWidget* parent)
    : QWidget(parent)
    , picture_(new TipPicture(QString::fromLatin1(page.image), this))
    , title_(UiStyle::plainLabel(L(page.title), UiStyle::font(16), UiStyle::secondary(this), this))
{
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (page.accessibilityHint) {
        auto* hint = new PlainButton(L("*该操作需要你授权辅助功能，前往授权>>"), UiStyle::font(12), {.text = UiStyle::red()}, this);
        hint->setCursor(Qt::PointingHandCursor);
        connect(hint, &QAbstractButton::clicked, this, &TipPageView::accessibilityHintClicked);
        hint_ = hint;
    }
    if (page.note) {
        note_ = UiStyle::plainLabel(L(page.note), UiStyle::font(12), UiStyle::red(), this);
        note_->setWordWrap(true);
        note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    rows_ = neededRows(width());
}

void TipPageView::setAccessibilityAuthorized(bool authorized)
{
    if (hint_) {
        hint_->setVisible(!authorized);
    }
}

TipRows TipPageView::neededRows(int width) const
{
    const int textWidth = std::max(1, width - 2 * kTextMargin);
    auto heightOf = [textWidth](const QLabel* label) {
        const int h = label->heightForWidth(textWidth);
        return h >= 0 ? h : label->sizeHint().height();
    };
    TipRows rows;
    rows.title = heightOf(title_);
    rows.hint = hint_ && !hint_->isHidden() ? hint_->sizeHint().height() : 0;
    rows.note = note_ ? heightOf(note_) : 0;
    return rows;
}

void TipPageView::setRows(TipRows rows)
{
    rows_ = rows;
    place();
}

void TipPageView::resizeEvent(QResizeEvent*)
{
    place();
}

// Picture, 16 below it the title, then the hint and the note, each 20 below the row before; every row as
// high as the set's rows, so that a part sits at the same height on every page.
void TipPageView::place()
{
    const int w = width();
    const int textWidth = std::max(1, w - 2 * kTextMargin);
    const int total = kPictureSize.height() + kTitleGap + rows_.title + (rows_.hint > 0 ? kExtraGap + rows_.hint : 0)
                      + (rows_.note > 0 ? kExtraGap + rows_.note : 0);
    int y = std::max(0, (height() - total) / 2);
    picture_->setGeometry((w - kPictureSize.width()) / 2, y, kPictureSize.width(), kPictureSize.height());
    y += kPictureSize.height() + kTitleGap;
    title_->setGeometry(kTextMargin, y, textWidth, rows_.title);
    y += rows_.title;
    if (rows_.hint > 0) {
        y += kExtraGap;
        if (hint_) {
            const int hintWidth = std::min(textWidth, hint_->sizeHint().width());
            hint_->setGeometry((w - hintWidth) / 2, y, hintWidth, rows_.hint);
        }
        y += rows_.hint;
    }
    if (note_) {
        note_->setGeometry(kTextMargin, y + kExtraGap, textWidth, rows_.note);
    }
}

TipsCarousel::TipsCarousel(CarouselModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , strip_(new QWidget(this))
    , motion_(new QVariantAnimation(this))
{
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { placeStrip(v.toReal()); });
    connect(motion_, &QAbstractAnimation::stateChanged, this,
            [this](QAbstractAnimation::State state) { motionStateChanged(state); });
    model_.onMoved = [this](CarouselMotion motion) { follow(motion); };
    watch(this);
    watch(strip_);
}

// The motion ends before the strip it moves goes with the other children, and the model no longer
// reaches this view.
TipsCarousel::~TipsCarousel()
{
    Animations::halt(motion_);
    model_.onMoved = nullptr;
}

void TipsCarousel::watch(QWidget* widget)
{
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TipsCarousel::setPages(const QList<TipPage>& pages)
{
    dropShots();
    qDeleteAll(pages_);
    pages_.clear();
    // Three copies, so a turn past either end always has a page to slide in.
    for (int copy = 0; copy < 3; ++copy) {
        for (const TipPage& page : pages) {
            auto* view = new TipPageView(page, strip_);
            view->setAccessibilityAuthorized(authorized_);
            connect(view, &TipPageView::accessibilityHintClicked, this, &TipsCarousel::accessibilityHintClicked);
            watch(view);
            view->show();
            pages_.append(view);
        }
    }
    layoutStrip();
}

void TipsCarousel::setAccessibilityAuthorized(bool authorized)
{
    if (authorized == authorized_) {
        return;
    }
    authorized_ = authorized;
    dropShots();
    for (TipPageView* page : pages_) {
        page->setAccessibilityAuthorized(authorized);
    }
    layoutRows();
}

qreal TipsCarousel::stripX() const
{
    return gliding_ ? paintedX_ : strip_->x();
}

void TipsCarousel::resizeEvent(QResizeEvent*)
{
    dropShots();
    layoutStrip();
}

void TipsCarousel::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        dropShots();
        layoutRows();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void TipsCarousel::placeStrip(qreal x)
{
    if (gliding_) {
        // A frame for every 2 px of motion: the spring's last creep (1 px a frame) costs half the frames,
        // and the glide's end puts the live pages at the exact place.
        glideX_ = x;
        if (std::abs(qRound(x) - paintedX_) >= 2) {
            paintedX_ = qRound(x);
            update(shotBand_);
        }
    } else {
        strip_->move(qRound(x), 0);
    }
}

void TipsCarousel::motionStateChanged(QAbstractAnimation::State state)
{
    if (state == QAbstractAnimation::Running && !gliding_ && takeShots()) {
        gliding_ = true;
        glideX_ = motion_->startValue().toReal();
        paintedX_ = qRound(glideX_);
        // On a plain backdrop the pictures cover every pixel: nothing under the carousel is painted.
        setAttribute(Qt::WA_OpaquePaintEvent, backdrop_.isValid());
        strip_->hide();
        update();
    } else if (state == QAbstractAnimation::Stopped && gliding_) {
        endGlide();
    }
}

// The live pages come back where the pictures stopped.
void TipsCarousel::endGlide()
{
    gliding_ = false;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    strip_->move(qRound(glideX_), 0);
    strip_->show();
}

bool TipsCarousel::takeShots()
{
    const int n = static_cast<int>(pages_.size() / 3);
    if (n == 0 || width() <= 0 || height() <= 0) {
        return false;
    }
    if (shots_.size() == n && shotRatio_ == devicePixelRatioF()) {
        return true;
    }
    shotRatio_ = devicePixelRatioF();
    shots_.clear();
    // The rows that hold the pages' parts; above and below them there is only the backdrop.
    QRect used;
    for (const TipPageView* page : pages_.mid(n, n)) {
        for (const QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden()) {
                used |= child->geometry();
            }
        }
    }
    shotBand_ = QRect(0, used.top(), width(), used.height()) & rect();
    if (shotBand_.isEmpty()) {
        return false;
    }
    // The backdrop is the background of the nearest ancestor that fills one (the tab area): a plain
    // colour is baked into the pictures, so that a glide copies them instead of blending them.
    backdrop_ = QColor();
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow()) {
            const QBrush brush = w->palette().brush(w->backgroundRole());
            if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255) {
                backdrop_ = brush.color();
            }
            break;
        }
    }
    // The middle copy's pages, each rendered with its children at the pixel ratio of this widget's screen.
    for (TipPageView* page : pages_.mid(n, n)) {
        QPixmap shot(shotBand_.size() * shotRatio_);
        shot.setDevicePixelRatio(shotRatio_);
        shot.fill(backdrop_.isValid() ? backdrop_ : QColor(Qt::transparent));
        page->render(&shot, QPoint(), QRegion(shotBand_), QWidget::DrawChildren);
        shots_.append(shot);
    }
    return true;
}

void TipsCarousel::dropShots()
{
    shots_.clear();
    if (gliding_) {
        endGlide();
    }
}

void TipsCarousel::paintEvent(QPaintEvent* event)
{
    if (!gliding_ || shots_.isEmpty()) {
        return;
    }
    QPainter p(this);
    const int w = width();
    const int n = static_cast<int>(shots_.size());
    if (backdrop_.isValid()) {
        // Opaque while gliding: what the pictures do not cover (above and below their rows, and past
        // either end of the strip) is the backdrop.
        const QRect pictures(paintedX_, shotBand_.top(), 3 * n * w, shotBand_.height());
        for (const QRect& r : event->region() - pictures) {
            p.fillRect(r, backdrop_);
        }
    }
    for (int i = 0; i < 3 * n; ++i) {
        const int x = paintedX_ + i * w;
        if (x < w && x + w > 0) {
            p.drawPixmap(QPoint(x, shotBand_.top()), shots_[i % n]);
        }
    }
}

void TipsCarousel::layoutStrip()
{
    const int w = width();
    const int h = height();
    motion_->stop();
    strip_->resize(std::max(1, w * static_cast<int>(pages_.size())), h);
    layoutRows();
    for (int i = 0; i < pages_.size(); ++i) {
        pages_[i]->setGeometry(i * w, 0, w, h);
    }
    target_ = model_.stripOffset(w);
    shownIndex_ = model_.loopedIndex();
    strip_->move(qRound(target_), 0);
}

// Every page of the set gets the highest of each row, so titles and notes sit at the same heights.
void TipsCarousel::layoutRows()
{
    TipRows rows;
    for (const TipPageView* page : pages_) {
        const TipRows needed = page->neededRows(width());
        rows.title = std::max(rows.title, needed.title);
        rows.hint = std::max(rows.hint, needed.hint);
        rows.note = std::max(rows.note, needed.note);
    }
    for (TipPageView* page : pages_) {
        page->setRows(rows);
    }
}

void TipsCarousel::follow(CarouselMotion motion)
{
    const qreal target = model_.stripOffset(width());
    const bool running = motion_->state() == QAbstractAnimation::Running;
    if (motion == CarouselMotion::none) {
        if (running && !model_.isDragActive() && model_.loopedIndex() != shownIndex_) {
            // The loop was kept: the same page sits n pages further on. Carry the glide along.
            const qreal delta = target - target_;
            const qreal at = (gliding_ ? glideX_ : strip_->x()) + delta;
            motion_->setStartValue(motion_->startValue().toReal() + delta);
            motion_->setEndValue(motion_->endValue().toReal() + delta);
            placeStrip(at);
        } else {
            motion_->stop();
            strip_->move(qRound(target), 0);
        }
    } else if (!Animations::enabled()) {
        motion_->stop();
        strip_->move(qRound(target), 0);
    } else {
        const bool jump = motion == CarouselMotion::jump;
        const qreal from = gliding_ ? glideX_ : qreal(strip_->x());
        motion_->stop();
        QEasingCurve curve;
        curve.setCustomType(jump ? jumpCurve : turnCurve);
        motion_->setEasingCurve(curve);
        motion_->setDuration(jump ? kJumpMs : kTurnMs);
        motion_->setStartValue(from);
        motion_->setEndValue(target);
        motion_->start();
    }
    target_ = target;
    shownIndex_ = model_.loopedIndex();
    emit positionChanged();
}

bool TipsCarousel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            pressed_ = true;
            pressAt_ = e->globalPosition();
            pressedButton_ = qobject_cast<QAbstractButton*>(watched);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ && (e->buttons() & Qt::LeftButton)) {
            model_.dragMoved(e->globalPosition() - pressAt_);
            if (model_.isDragActive()) {
                if (pressedButton_) {
                    pressedButton_->setDown(false);
                }
                return true;
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ && e->button() == Qt::LeftButton) {
            pressed_ = false;
            if (model_.dragEnded(e->globalPosition() - pressAt_, width())) {
                // It was a drag: no click for the control it began on.
                if (pressedButton_) {
                    pressedButton_->setDown(false);
                }
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tn
