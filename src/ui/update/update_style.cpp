/*
 * Builds the update screens' text styles from the application font and the palette's WindowText
 * colour. The three text colours differ only in alpha, and label() combines font() with a palette
 * override into a plain-text, centred, wrapping QLabel parented to the caller's widget.
 */
#include "ui/update/update_style.h"

#include <QApplication>
#include <QLabel>

namespace tn::UpdateStyle {

namespace {
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}
} // namespace

QColor primaryText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.88);
}

QColor secondaryText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.5);
}

QColor tertiaryText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.26);
}

QFont font(int pixelSize, QFont::Weight weight)
{
    // Starting from the application font keeps the system family, and the pixel size replaces any
    // point size it had.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(pixelSize, weight));
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setWordWrap(true);
    // Only WindowText is overridden, on a copy of the label's own palette, so the other roles stay
    // as inherited.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

} // namespace tn::UpdateStyle
