/*
 * Encodes text with libqrencode into a row-major matrix of dark modules, then paints that matrix
 * into a white grayscale image with a quiet-zone border.
 */
#include "account/qr_image.h"

#include <qrencode.h>

#include <memory>

namespace tn {

std::optional<QRMatrix> encodeQRMatrix(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    // The owning pointer frees the code on every return path. Version 0 lets the library pick the
    // smallest version that fits.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return std::nullopt;
    }
    QRMatrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i) {
        // The library sets other bits per byte too; only bit 0 tells dark from light.
        matrix.dark[i] = (code->data[i] & 1) != 0; // bit 0: dark module
    }
    return matrix;
}

QImage renderQRImage(const QString& text, int moduleSize, int quietZone)
{
    const auto matrix = encodeQRMatrix(text);
    if (!matrix || moduleSize < 1 || quietZone < 0) {
        return {};
    }
    // For a 21-module code with quiet zone 4 and module size 8, the side is (21 + 8) × 8 = 232
    // pixels.
    const int side = (matrix->size + 2 * quietZone) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < matrix->size; ++y) {
        for (int x = 0; x < matrix->size; ++x) {
            if (!matrix->at(x, y)) {
                continue;
            }
            const int px = (x + quietZone) * moduleSize;
            const int py = (y + quietZone) * moduleSize;
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar* row = image.scanLine(py + dy);
                // Each dark module blackens moduleSize pixels on each of its moduleSize rows.
                std::fill(row + px, row + px + moduleSize, uchar(0));
            }
        }
    }
    return image;
}

} // namespace tn
