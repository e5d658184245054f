#pragma once
// Points, sizes, rectangles and affine transforms in doubles, shared by text layout and drawing.

#include <algorithm>
#include <cmath>
#include <limits>

namespace TMB::Graphics {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle whose origin is its smallest corner. The null rectangle stands for "no area at all" and is
// what a union starts from; an empty but placed rectangle (a zero-width glyph) is not null.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect null()
    {
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0};
    }
    bool isNull() const { return std::isinf(x) && x > 0; }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }

    Rect united(const Rect& other) const
    {
        if (isNull()) {
            return other;
        }
        if (other.isNull()) {
            return *this;
        }
        const double left = std::min(minX(), other.minX());
        const double bottom = std::min(minY(), other.minY());
        const double right = std::max(maxX(), other.maxX());
        const double top = std::max(maxY(), other.maxY());
        return {left, bottom, right - left, top - bottom};
    }

    Rect offsetBy(double dx, double dy) const { return isNull() ? *this : Rect{x + dx, y + dy, width, height}; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace TMB::Graphics
