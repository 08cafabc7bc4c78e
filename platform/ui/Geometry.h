/*
 * Value types for points, sizes, insets, rectangles and affine transforms, all compared exactly,
 * double by double. A Rect stores only origin and size and derives its edges from them, so inset()
 * and offsetBy() build a new Rect and leave the source alone. The top inset is taken from the minY
 * side. Transforms treat a point as a row vector, so a chain of concat() calls reads left to
 * right, the first transform acting first.
 */
#pragma once
// Plane geometry in points: the values every view, layer and layout works with.
#include <algorithm>
#include <cmath>

namespace ui {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0, height = 0;
    // Written as a negation so that a NaN side counts as empty, as a zero or negative one does.
    bool isEmpty() const { return !(width > 0 && height > 0); }
    friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return size.isEmpty(); }

    // Half-open: the minimum edges belong to the rectangle, the maximum edges do not. {0, 0, 10,
    // 10} contains (0, 0) but not (10, 5).
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Rectangles that merely touch do not intersect: 0..10 against 10..20 fails at 10 < 10. The
    // empty tests are needed because a zero-width rectangle inside another would pass all four
    // comparisons.
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
               o.minY() < maxY();
    }
    // Only the size is held at 0; the origin still moves by the whole inset. Width 10 with left 8
    // and right 6 gives a width of 0 at minX + 8. Negative insets grow the rectangle.
    Rect inset(const EdgeInsets& i) const {
        return {origin.x + i.left, origin.y + i.top, std::max(0.0, size.width - i.left - i.right),
                std::max(0.0, size.height - i.top - i.bottom)};
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 2-D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // A quarter turn sends (1, 0) to about (0, 1), which is clockwise where y grows downwards.
    static AffineTransform rotation(double radians) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }
    bool isIdentity() const { return *this == AffineTransform{}; }
    // this followed by other.
    AffineTransform concat(const AffineTransform& o) const {
        return {a * o.a + b * o.c, a * o.b + b * o.d,          c * o.a + d * o.c,
                c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The threshold is absolute, so a uniform scale of 1e-7, with a determinant of 1e-14, counts
    // as not invertible.
    bool invertible() const { return std::abs(a * d - b * c) > 1e-12; }
    AffineTransform inverted() const {
        const double det = a * d - b * c;
        // A transform without an inverse comes back unchanged; invertible() uses the same
        // threshold and tells the two cases apart.
        if (std::abs(det) <= 1e-12) return *this;
        // Scale 2 with tx = 10 has det 4, giving a = 0.5 and tx = -20 / 4 = -5: apply() takes x =
        // 1 to 12, and the inverse takes 12 back to 1.
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace ui
