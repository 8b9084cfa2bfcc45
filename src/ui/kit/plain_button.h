#pragma once

#include "ui/kit/hover_button.h"

#include <QColor>

namespace tn {

// A button drawn as its text on an optional rounded fill with an optional border, without the
// platform's button frame. Disabled, its text fades; pressed or hovered, the fill darkens a little.
class PlainButton : public HoverButton {
    Q_OBJECT
public:
    struct Look {
        QColor text = Qt::black;
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        qreal radius = 0;
        // How strong the text stays while disabled (a progress label on a disabled button stays readable).
        qreal disabledTextAlpha = 0.4;
    };

    PlainButton(const QString& text, const QFont& font, Look look, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

} // namespace tn
