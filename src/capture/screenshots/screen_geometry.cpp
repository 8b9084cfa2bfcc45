/*
 * Implements the rectangle helpers and the text forms that the capture code writes to its log.
 */
#include "capture/screenshots/screen_geometry.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tn {

std::optional<RectD> intersection(const RectD& a, const RectD& b)
{
    const double left = std::max(a.minX(), b.minX());
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::max(a.minY(), b.minY());
    const double top = std::min(a.maxY(), b.maxY());
    // Disjoint or touching rectangles give zero or negative sides: (0, 0, 100, 100) and (100, 0,
    // 50, 50) give width 0, so the result is none.
    const RectD common{left, bottom, right - left, top - bottom};
    if (common.isEmpty()) {
        return std::nullopt;
    }
    return common;
}

RectD integral(const RectD& r)
{
    const double left = std::floor(r.minX());
    const double bottom = std::floor(r.minY());
    // For example, (1.5, 2.2, 3, 1) spans 1.5 to 4.5 and 2.2 to 3.2, so it becomes (1, 2, 4, 2).
    return {left, bottom, std::ceil(r.maxX()) - left, std::ceil(r.maxY()) - bottom};
}

QString describe(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers keep one decimal, as doubles print elsewhere in the log ("120.0").
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString describe(const PointD& p)
{
    return QStringLiteral("(%1, %2)").arg(describe(p.x), describe(p.y));
}

QString describe(const RectD& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(describe(r.x), describe(r.y), describe(r.width), describe(r.height));
}

} // namespace tn
