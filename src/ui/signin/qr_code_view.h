#pragma once

#include "account/qr_image.h"

#include <QWidget>

#include <optional>

namespace tn {

// A QR code filling a square box: black modules on white, each module a whole number of device
// pixels (sharp edges, no smoothing), centred with a white quiet zone of at least two modules.
class QRCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QRCodeView(int side, QWidget* parent = nullptr);

    // Encodes the text (UTF-8, correction level M). False when it gives no code (empty or too long);
    // the view then shows nothing.
    bool setText(const QString& text);
    QString text() const { return text_; }
    bool hasCode() const { return matrix_.has_value(); }

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_;
    QString text_;
    std::optional<QRMatrix> matrix_;
};

} // namespace tn
