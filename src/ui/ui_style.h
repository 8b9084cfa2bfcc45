#pragma once

#include <QColor>
#include <QFont>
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

// Semantic colours from the widget's palette.
inline QColor primary(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
inline QColor accent(const QWidget* w) { return w->palette().color(QPalette::Highlight); }
inline QColor separator(const QWidget* w)
{
    QColor c = primary(w);
    c.setAlphaF(0.12f);
    return c;
}

} // namespace tn::UiStyle
