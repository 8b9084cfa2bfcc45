#pragma once

#include <QString>

#include <optional>

// Points and rectangles of the capture pipeline, in double precision.
//
// Two spaces meet in the capture code. The pointer, screen frames, hotspots, capture regions and the
// attention detector's rectangles live in the bottom-left space: global coordinates whose origin is the
// bottom-left corner of the primary screen, y growing upwards. Window geometry and screen geometry as the
// display server reports them live in the top-left space (origin at the primary screen's top-left corner,
// y downwards). flipped() converts either way with Hs, the height of the primary screen.
namespace tn {

struct PointD {
    double x = 0;
    double y = 0;

    friend bool operator==(const PointD&, const PointD&) = default;
};

struct RectD {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double area() const { return width * height; }
    // Empty when it has no area.
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open: the minimum edges belong to the rectangle, the maximum edges do not.
    bool contains(const PointD& p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    friend bool operator==(const RectD&, const RectD&) = default;
};

// The common part of two rectangles; none when it has no area (touching edges included).
std::optional<RectD> intersection(const RectD& a, const RectD& b);
// The smallest rectangle with whole-number edges that contains r (minimum edges down, maximum edges up).
RectD integral(const RectD& r);

// Between the bottom-left and the top-left space (the same formula both ways).
inline PointD flipped(const PointD& p, double screenHeight)
{
    return {p.x, screenHeight - p.y};
}
inline RectD flipped(const RectD& r, double screenHeight)
{
    return {r.x, screenHeight - r.y - r.height, r.width, r.height};
}

// Text forms for log lines: "120.0", "0.5"; "(10.0, 20.5)"; "(0.0, 0.0, 120.0, 120.0)".
QString describe(double value);
QString describe(const PointD& p);
QString describe(const RectD& r);

} // namespace tn
