/*
 * Shows a fixed-size round avatar. setAddress drops the shown image, then asks the ImageLoader for
 * the new address; the loader's callback keeps the image only while the widget still exists and
 * still wants that address. paintEvent draws the first of these that applies: the loaded image
 * cropped to the circle, the named placeholder image, or a grey disc with an inset person symbol.
 */
#include "ui/kit/avatar_view.h"

#include "ui/kit/assets.h"
#include "ui/kit/image_loader.h"
#include "ui/kit/ui_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tn {

// Here placeholderImage_ stays empty, so paintEvent falls through to the grey disc with the symbol
// inset by inset_.
AvatarView::AvatarView(int side, int placeholderInset, ImageLoader* loader, QWidget* parent)
    : QWidget(parent)
    , side_(side)
    , inset_(placeholderInset)
    , loader_(loader)
{
    setFixedSize(side, side);
}

AvatarView::AvatarView(int side, QString placeholderImage, ImageLoader* loader, QWidget* parent)
    : QWidget(parent)
    , side_(side)
    , placeholderImage_(std::move(placeholderImage))
    , loader_(loader)
{
    setFixedSize(side, side);
}

void AvatarView::setAddress(const QString& address)
{
    if (address == address_) {
        return;
    }
    address_ = address;
    // Dropping the old image first makes the placeholder show while the new one loads, and stay if
    // the load fails.
    image_ = QImage();
    update();
    if (!loader_) {
        return;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !ImageLoader::isAllowed(url)) {
        // cancel also drops the loader's pending callback, so an earlier load can no longer
        // deliver its image here.
        loader_->cancel();
        return;
    }
    // The QPointer covers a view destroyed before the reply arrives; the captured address rejects
    // an image for an address that has since been replaced.
    QPointer<AvatarView> self(this);
    loader_->load(url, [self, address](const QImage& image) {
        if (self && self->address_ == address) {
            self->image_ = image;
            self->update();
        }
    });
}

void AvatarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, side_, side_);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!image_.isNull()) {
        // Fill the circle: scale to cover, centred, and cut to the circle.
        const QSizeF cover = QSizeF(image_.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        // A 200x100 image in a 40 px circle scales to 80x40 and is placed at x = -20, so the clip
        // trims 20 px on each side.
        const QRectF target(circle.center() - QPointF(cover.width() / 2, cover.height() / 2), cover);
        p.setClipPath(clip);
        p.drawImage(target, image_);
        return;
    }
    if (!placeholderImage_.isEmpty()) {
        Assets::paint(placeholderImage_, p, circle, UiStyle::tertiary(this));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(UiStyle::grey(0.85));
    p.drawEllipse(circle);
    Assets::paint(QStringLiteral("person.fill"), p, circle.adjusted(inset_, inset_, -inset_, -inset_), UiStyle::grey(0.6));
}

} // namespace tn
