#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace tn::UiStyle {

// The system font at a size in logical pixels (the sizes of the designs are logical pixels).
inline QFont font(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// A grey of the sRGB white level (0 black … 1 white).
inline QColor grey(double whiteLevel, double alpha = 1.0)
{
    QColor c = QColor::fromRgbF(float(whiteLevel), float(whiteLevel), float(whiteLevel));
    c.setAlphaF(float(alpha));
    return c;
}

// The weight of "semibold" titles. The Chinese fonts a desktop usually has offer no semibold face, and
// only the bold weight is drawn heavier when a face lacks it.
inline constexpr QFont::Weight Semibold = QFont::Bold;

// The system's fixed colours (sRGB).
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor gray() { return QColor(142, 142, 147); }

// Semantic colours from the widget's palette.
inline QColor primary(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
inline QColor accent(const QWidget* w) { return w->palette().color(QPalette::Highlight); }
// The primary colour at half and at a quarter strength: secondary and tertiary text.
inline QColor secondary(const QWidget* w)
{
    QColor c = primary(w);
    c.setAlphaF(0.5f);
    return c;
}
inline QColor tertiary(const QWidget* w)
{
    QColor c = primary(w);
    c.setAlphaF(0.26f);
    return c;
}
inline QColor separator(const QWidget* w)
{
    QColor c = primary(w);
    c.setAlphaF(0.12f);
    return c;
}

// A label of plain text (never rich text: it may show what the service or the phone sent), centred, in
// the font and, when valid, the colour given.
inline QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (color.isValid()) {
        QPalette palette = label->palette();
        // Text too: a label on a Base background draws with Text.
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        label->setPalette(palette);
    }
    return label;
}

// A one-pixel separator line.
inline QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    line->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 28); border: none;"));
    return line;
}

} // namespace tn::UiStyle
