/*
 * Builds shadow images: a black rounded rectangle is painted into a transparent image of device
 * pixels, with spread() of margin on every side. Its alpha is then blurred by three box passes,
 * each a horizontal then a vertical running average.
 */
#include "ui/kit/soft_shadow.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace tn {

namespace {

// One horizontal and one vertical running-sum pass over the alpha channel.
void boxBlurAlpha(QImage& image, int r)
{
    // A radius below 1 averages nothing, so the image is left as it is.
    if (r < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(std::max(w, h));
    const auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j) {
                // Each row or column is copied first because the running sum still reads pixels
                // that the loop below overwrites in place.
                line[j] = qAlpha(*at(i, j));
            }
            int sum = 0;
            for (int j = -r; j <= r; ++j) {
                // Outside the edges the edge pixel repeats: the first window holds r+1 copies of
                // line[0] plus the next r pixels.
                sum += line[std::clamp(j, 0, length - 1)];
            }
            for (int j = 0; j < length; ++j) {
                // The result is black with alpha a, which stays valid in the premultiplied format
                // at any alpha.
                const int a = sum / (2 * r + 1);
                *at(i, j) = qRgba(0, 0, 0, a);
                sum += line[std::min(j + r + 1, length - 1)] - line[std::max(j - r, 0)];
            }
        }
    };
    pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
}

} // namespace

QImage SoftShadow::roundedRect(QSize plate, qreal radius, int blurRadius, qreal dpr)
{
    const int margin = spread(blurRadius);
    // A 100x40 plate with blur 12 at dpr 2 gives (124x64) * 2 = 248x128 device pixels.
    QImage image((QSizeF(plate + QSize(2 * margin, 2 * margin)) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, plate.width(), plate.height()), radius, radius);
    }
    // Three box passes approximate a Gaussian of the given radius.
    const int box = std::max(1, qRound(blurRadius * dpr / 3.0));
    for (int i = 0; i < 3; ++i) {
        boxBlurAlpha(image, box);
    }
    image.setDevicePixelRatio(dpr);
    return image;
}

} // namespace tn
