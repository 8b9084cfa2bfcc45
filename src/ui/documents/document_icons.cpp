/*
 * Provides the colours, fonts and small symbol images used by the document views. A symbol is made
 * at a requested size and device pixel ratio. documentSymbolPixmap first tries the desktop theme's
 * symbolic icons under one or more candidate names and tints the first that renders. Otherwise it
 * falls back to vector drawings on a 24-unit grid. The document symbols share one page outline,
 * filled, with lines and squares cleared out of it so whatever lies behind shows through.
 * documentSymbolIcon bundles the 1x and 2x renderings into one icon.
 */
#include "ui/documents/document_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace tn {

namespace DocumentPalette {
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor gray() { return QColor(0x8E, 0x8E, 0x93); }
QColor primaryLabel() { return QColor(0x1D, 0x1D, 0x1F); }
QColor secondaryLabel() { return QColor(0x86, 0x86, 0x8B); }
QColor hairline() { return QColor(230, 230, 230); }
} // namespace DocumentPalette

// The size is set in pixels rather than points, so it does not vary with the screen's logical DPI.
QFont documentFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor recordIconColor(RecordIconColor color)
{
    switch (color) {
    case RecordIconColor::Green:
        return DocumentPalette::green();
    case RecordIconColor::Blue:
        return DocumentPalette::blue();
    case RecordIconColor::Red:
        return DocumentPalette::red();
    case RecordIconColor::Gray:
        return DocumentPalette::gray();
    }
    // Reached only for a value outside the enumerators, which falls back to gray.
    return DocumentPalette::gray();
}

DocumentSymbol recordIconSymbol(RecordIconKind kind)
{
    switch (kind) {
    case RecordIconKind::Photo:
        return DocumentSymbol::Photo;
    case RecordIconKind::DocText:
        return DocumentSymbol::DocText;
    case RecordIconKind::DocRichText:
        return DocumentSymbol::DocRichText;
    case RecordIconKind::DocFill:
        return DocumentSymbol::DocFill;
    }
    // Values outside the enumerators map to the plain filled page.
    return DocumentSymbol::DocFill;
}

namespace {

// Candidate base names in order of preference; the lookup adds the -symbolic suffix. An empty list
// sends the caller straight to the drawing.
QStringList themeNames(DocumentSymbol symbol)
{
    switch (symbol) {
    case DocumentSymbol::Trash:
        return {QStringLiteral("user-trash")};
    case DocumentSymbol::Link:
        return {QStringLiteral("insert-link"), QStringLiteral("edit-copy")};
    case DocumentSymbol::Reveal:
        return {QStringLiteral("document-open-folder"), QStringLiteral("folder-open")};
    case DocumentSymbol::Photo:
        return {QStringLiteral("image-x-generic")};
    case DocumentSymbol::DocText:
        return {QStringLiteral("x-office-document")};
    case DocumentSymbol::DocRichText:
        return {QStringLiteral("application-pdf")};
    case DocumentSymbol::DocFill:
        return {QStringLiteral("text-x-generic")};
    case DocumentSymbol::DocSearch:
        return {QStringLiteral("edit-find")};
    case DocumentSymbol::Filter:
        return {QStringLiteral("view-filter")};
    case DocumentSymbol::ChevronDown:
        return {QStringLiteral("pan-down")};
    }
    return {};
}

QPixmap tinted(QPixmap pixmap, const QColor& color)
{
    QPainter p(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so antialiased edges stay soft
    // while the whole glyph takes the one colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

// The page outline shared by the document symbols, on a 24-unit grid.
QPainterPath pagePath()
{
    QPainterPath page;
    // A page with its top-right corner cut off from (14, 2.5) to (19, 7.5); the fold goes into
    // that corner.
    page.moveTo(6, 2.5);
    page.lineTo(14, 2.5);
    page.lineTo(19, 7.5);
    page.lineTo(19, 21.5);
    page.lineTo(6, 21.5);
    page.closeSubpath();
    return page;
}

void drawFilledPage(QPainter& p, const QColor& color)
{
    p.fillPath(pagePath(), color);
    QPainterPath fold;
    fold.moveTo(14, 2.5);
    fold.lineTo(14, 7.5);
    fold.lineTo(19, 7.5);
    fold.closeSubpath();
    // The fold triangle is first cleared, then refilled at 55% of the colour's alpha, so it reads
    // lighter than the page even over a transparent tile. For example, an opaque colour gives a
    // fold at alpha 0.55.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(fold, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor light = color;
    light.setAlphaF(color.alphaF() * 0.55);
    p.fillPath(fold, light);
}

// Cuts lines out of a filled page, so the tile behind shows through.
void cutLines(QPainter& p, const std::initializer_list<QLineF>& lines)
{
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Clear mode removes pixels whatever the pen colour, so this pen only sets the width and round
    // caps. The mode returns to SourceOver so later drawing paints normally.
    p.setPen(QPen(Qt::transparent, 1.6, Qt::SolidLine, Qt::RoundCap));
    for (const QLineF& l : lines) {
        p.drawLine(l);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

} // namespace

QPixmap drawnDocumentSymbol(DocumentSymbol symbol, const QColor& color, int size, qreal dpr)
{
    // The pixmap holds size × dpr device pixels, e.g. 16 at 2.0 gives 32 × 32, while
    // setDevicePixelRatio makes it lay out at 16 logical pixels.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the logical size; together with the device pixel ratio, the
    // strokes render at full device resolution.
    p.scale(size / 24.0, size / 24.0);
    QPen stroke(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);

    switch (symbol) {
    case DocumentSymbol::Trash: {
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF{QPointF(9, 6.5), QPointF(9, 3.8), QPointF(15, 3.8), QPointF(15, 6.5)});
        p.drawPolyline(QPolygonF{QPointF(6, 6.5), QPointF(7.2, 20.5), QPointF(16.8, 20.5), QPointF(18, 6.5)});
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    }
    case DocumentSymbol::Link: {
        // The link is two overlapping rounded rectangles about the centre, turned 45 degrees.
        p.translate(12, 12);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-10, -3.5, 11.5, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(-1.5, -3.5, 11.5, 7), 3.5, 3.5);
        break;
    }
    case DocumentSymbol::Reveal: {
        p.drawLine(QPointF(12, 3), QPointF(12, 15.5));
        p.drawPolyline(QPolygonF{QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)});
        p.drawLine(QPointF(5, 20.5), QPointF(19, 20.5));
        break;
    }
    case DocumentSymbol::Photo: {
        p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
        QPainterPath hills;
        hills.moveTo(5, 17.5);
        hills.lineTo(10, 11);
        hills.lineTo(13.5, 15);
        hills.lineTo(15.5, 12.8);
        hills.lineTo(19, 17.5);
        hills.closeSubpath();
        // The hills and the sun are filled with the symbol colour, while the frame is only
        // stroked.
        p.fillPath(hills, color);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(16, 8.5), 1.7, 1.7);
        break;
    }
    case DocumentSymbol::DocFill:
        drawFilledPage(p, color);
        break;
    case DocumentSymbol::DocText:
        drawFilledPage(p, color);
        cutLines(p, {QLineF(9, 11.5, 16, 11.5), QLineF(9, 14.5, 16, 14.5), QLineF(9, 17.5, 13.5, 17.5)});
        break;
    case DocumentSymbol::DocRichText:
        drawFilledPage(p, color);
        cutLines(p, {QLineF(9, 11.5, 11.5, 11.5), QLineF(9, 14.5, 16, 14.5), QLineF(9, 17.5, 16, 17.5)});
        // Clears a small square to the right of the short first line.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(QRectF(13, 9.8, 3.2, 3.2), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case DocumentSymbol::DocSearch: {
        p.drawPath(pagePath());
        p.drawLine(QPointF(9, 9), QPointF(13, 9));
        QPen thick = stroke;
        thick.setWidthF(2.0);
        p.setPen(thick);
        // The white brush fills the lens, so the page outline beneath does not show through it.
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(14.5, 15), 3.6, 3.6);
        p.drawLine(QPointF(17.1, 17.6), QPointF(20.5, 21));
        break;
    }
    case DocumentSymbol::Filter: {
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(7, 8.5), QPointF(17, 8.5));
        p.drawLine(QPointF(8.7, 12), QPointF(15.3, 12));
        p.drawLine(QPointF(10.5, 15.5), QPointF(13.5, 15.5));
        break;
    }
    case DocumentSymbol::ChevronDown: {
        QPen thick = stroke;
        thick.setWidthF(2.4);
        p.setPen(thick);
        p.drawPolyline(QPolygonF{QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)});
        break;
    }
    }
    return pixmap;
}

QPixmap documentSymbolPixmap(DocumentSymbol symbol, const QColor& color, int size, qreal dpr)
{
    // Only the theme's symbolic (one-colour) icons take a tint well; a full-colour icon tinted turns
    // into a blot, so without a symbolic one our own drawing is used.
    for (const QString& name : themeNames(symbol)) {
        const QString symbolic = name + QStringLiteral("-symbolic");
        if (!QIcon::hasThemeIcon(symbolic)) {
            continue;
        }
        // A theme icon can exist yet render nothing at this size; in that case the next name is
        // tried.
        QPixmap themed = QIcon::fromTheme(symbolic).pixmap(QSize(size, size), dpr);
        if (!themed.isNull()) {
            return tinted(themed, color);
        }
    }
    // No candidate name gave a usable symbolic icon, so the built-in drawing is used.
    return drawnDocumentSymbol(symbol, color, size, dpr);
}

QIcon documentSymbolIcon(DocumentSymbol symbol, const QColor& color, int size)
{
    QIcon icon;
    // Both the 1x and 2x pixmaps go into the icon, so Qt can pick the one matching the screen.
    icon.addPixmap(documentSymbolPixmap(symbol, color, size, 1.0));
    icon.addPixmap(documentSymbolPixmap(symbol, color, size, 2.0));
    return icon;
}

} // namespace tn
