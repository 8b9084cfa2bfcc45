/*
 * Holds the text and its encoded matrix. setText encodes again and schedules a repaint only when
 * the input changes. paintEvent draws the modules in whole device pixels.
 */
#include "ui/signin/qr_code_view.h"

#include <QPainter>

namespace tn {

namespace {
constexpr int kMinQuietModules = 2;
} // namespace

QRCodeView::QRCodeView(int side, QWidget* parent)
    : QWidget(parent)
    , side_(side)
{
    setFixedSize(side, side);
}

bool QRCodeView::setText(const QString& text)
{
    // Unchanged text with a code, or unchanged empty text, returns the cached result. Non-empty
    // text that gave no code before is encoded again.
    if (text == text_ && (matrix_ || text.isEmpty())) {
        return matrix_.has_value();
    }
    text_ = text;
    matrix_ = encodeQRMatrix(text);
    update();
    return matrix_.has_value();
}

void QRCodeView::paintEvent(QPaintEvent*)
{
    // Without a matrix nothing is painted, not even the white background.
    if (!matrix_) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Work in device pixels so that every module is a whole number of them.
    const qreal ratio = p.device()->devicePixelRatioF();
    const int devicePixels = int(std::floor(side_ * ratio));
    const int modules = matrix_->size + 2 * kMinQuietModules;
    // For example, side 200 at ratio 2 gives 400 pixels. A 25-module code plus 4 quiet modules
    // gives 29, so 13 pixels per module and an offset of (400 − 325)/2 = 37.
    const int modulePixels = std::max(1, devicePixels / modules);
    const int offset = (devicePixels - matrix_->size * modulePixels) / 2;
    p.scale(1.0 / ratio, 1.0 / ratio);
    for (int y = 0; y < matrix_->size; ++y) {
        for (int x = 0; x < matrix_->size; ++x) {
            if (matrix_->at(x, y)) {
                p.fillRect(offset + x * modulePixels, offset + y * modulePixels, modulePixels, modulePixels, Qt::black);
            }
        }
    }
}

} // namespace tn
