#pragma once

#include "records/document_filter.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

namespace tn {

// The symbols of the document manager. Each comes from the desktop's icon theme when it has a symbolic
// (one-colour) icon for it, tinted to the wanted colour, else from a drawing of our own.
enum class DocumentSymbol {
    Trash,
    Link,
    Reveal,
    Photo,
    DocText,
    DocRichText,
    DocFill,
    DocSearch,
    Filter,
    ChevronDown,
};

// Colours of the document manager.
namespace DocumentPalette {
QColor green();
QColor blue();
QColor red();
QColor gray();
QColor primaryLabel();
QColor secondaryLabel();
QColor hairline(); // group rules and card outlines
} // namespace DocumentPalette

// The system font at a size in pixels, as the document manager's texts use it.
QFont documentFont(int pixels, QFont::Weight weight = QFont::Normal);

QColor recordIconColor(RecordIconColor color);
DocumentSymbol recordIconSymbol(RecordIconKind kind);

// A square pixmap of side size (logical pixels) at the device pixel ratio dpr.
QPixmap documentSymbolPixmap(DocumentSymbol symbol, const QColor& color, int size, qreal dpr = 1.0);
// The same as an icon, at 1x and 2x.
QIcon documentSymbolIcon(DocumentSymbol symbol, const QColor& color, int size);
// The drawing of our own, whatever the theme has.
QPixmap drawnDocumentSymbol(DocumentSymbol symbol, const QColor& color, int size, qreal dpr = 1.0);

} // namespace tn
