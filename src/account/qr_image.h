#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace tn {

// The modules of a QR code: size × size, true for dark.
struct QRMatrix {
    int size = 0;
    std::vector<bool> dark;

    bool at(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)]; }
};

// Encodes the UTF-8 bytes of the text (error correction level M, smallest version that fits).
// None for an empty text or when the text does not fit a QR code.
std::optional<QRMatrix> encodeQRMatrix(const QString& text);

// The QR code of the text as a black-on-white image: each module moduleSize pixels, with a quiet zone of
// quietZone modules. A null image when encodeQRMatrix gives none.
QImage renderQRImage(const QString& text, int moduleSize = 8, int quietZone = 4);

} // namespace tn
