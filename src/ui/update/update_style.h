#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QWidget;

namespace tn::UpdateStyle {

// The fixed colours of the settings page, its popups and the update cards (sRGB).
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor orange() { return QColor(255, 149, 0); }

// The weight of the "semibold" titles. The Chinese fonts a desktop usually has offer no semibold face,
// and only the bold weight is drawn heavier when a face is missing.
inline constexpr QFont::Weight Semibold = QFont::Bold;

// Text colours derived from the palette's text colour: primary, secondary (~50 %) and tertiary (~26 %).
QColor primaryText(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);

// The system font at a pixel size ("16 pt" in the layout is 16 logical pixels here).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// A centred, word-wrapped plain-text label in the given size, weight and colour. Service texts shown
// in it are never read as rich text.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent);

} // namespace tn::UpdateStyle
