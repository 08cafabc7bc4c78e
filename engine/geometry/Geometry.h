/*
 * Small value types for points, sizes, rectangles, segments and quadrangles, templated on the
 * coordinate type. The larger shapes are built from the point types, and a rectangle turns into a
 * quadrangle when it has to go through a mapping that need not keep right angles. Coordinates
 * start at zero, nothing is range-checked, and where equality exists it is exact, without
 * tolerance.
 */
#pragma once
// Plane and space geometry values of the engine: plain data copied by value.

#include <cstddef>

namespace nq {

template <class T>
struct pnt2 {
    T x{};
    T y{};

    constexpr pnt2() = default;
    constexpr pnt2(T x_, T y_) : x(x_), y(y_) {}

    // The braces forbid narrowing: with a T smaller than int, such as short, the sum is an int and
    // this operator does not compile once used.
    constexpr pnt2 operator+(const pnt2& o) const { return {x + o.x, y + o.y}; }
    constexpr pnt2 operator-(const pnt2& o) const { return {x - o.x, y - o.y}; }
    constexpr pnt2 operator*(T k) const { return {x * k, y * k}; }
    // Exact comparison member by member; a point with a NaN coordinate is not equal even to
    // itself.
    constexpr bool operator==(const pnt2&) const = default;
};

// Also serves as an offset: ProjectiveTransform takes the origin of its source rectangle in this
// type.
template <class T>
struct size2 {
    T width{};
    T height{};

    constexpr size2() = default;
    constexpr size2(T width_, T height_) : width(width_), height(height_) {}
    constexpr bool operator==(const size2&) const = default;
};

template <class T>
struct rect2 {
    T x{};
    T y{};
    T width{};
    T height{};

    constexpr rect2() = default;
    constexpr rect2(T x_, T y_, T width_, T height_) : x(x_), y(y_), width(width_), height(height_) {}
    constexpr bool operator==(const rect2&) const = default;
};

template <class T>
struct segm2 {
    pnt2<T> a;
    pnt2<T> b;

    constexpr segm2() = default;
    constexpr segm2(const pnt2<T>& a_, const pnt2<T>& b_) : a(a_), b(b_) {}
    constexpr bool operator==(const segm2&) const = default;
};

// Corners 0..3; made from a rectangle they run top-left, top-right, bottom-right, bottom-left.
template <class T>
struct quad2 {
    pnt2<T> points[4];

    constexpr quad2() = default;
    constexpr quad2(const pnt2<T>& p0, const pnt2<T>& p1, const pnt2<T>& p2, const pnt2<T>& p3)
        : points{p0, p1, p2, p3} {}
    // Explicit, so a rectangle does not silently become a quadrangle. With y growing downwards, x
    // 10, y 20, width 30, height 40 gives (10,20), (40,20), (40,60), (10,60).
    constexpr explicit quad2(const rect2<T>& r)
        : points{{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}} {}

    // The index is not checked; it must be 0 to 3.
    constexpr pnt2<T>& operator[](std::size_t i) { return points[i]; }
    constexpr const pnt2<T>& operator[](std::size_t i) const { return points[i]; }
    // Corners are compared in order, so the same outline started from another corner counts as
    // different.
    constexpr bool operator==(const quad2& o) const {
        for (int i = 0; i < 4; ++i)
            if (!(points[i] == o.points[i])) return false;
        return true;
    }
};

// Also used as homogeneous plane coordinates.
template <class T>
struct pnt3 {
    T x{};
    T y{};
    // As homogeneous coordinates a plane point needs a non-zero z, usually 1; the default of 0
    // does not describe a finite point.
    T z{};

    constexpr pnt3() = default;
    constexpr pnt3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    constexpr bool operator==(const pnt3&) const = default;
};

template <class T>
struct segm3 {
    pnt3<T> a;
    pnt3<T> b;

    constexpr segm3() = default;
    constexpr segm3(const pnt3<T>& a_, const pnt3<T>& b_) : a(a_), b(b_) {}
};

template <class T>
struct quad3 {
    pnt3<T> points[4];

    constexpr quad3() = default;
    constexpr quad3(const pnt3<T>& p0, const pnt3<T>& p1, const pnt3<T>& p2, const pnt3<T>& p3)
        : points{p0, p1, p2, p3} {}

    constexpr pnt3<T>& operator[](std::size_t i) { return points[i]; }
    constexpr const pnt3<T>& operator[](std::size_t i) const { return points[i]; }
};

// Declared for the 3-D rectangle transform, which no transform implements.
template <class T>
struct rect3 {
    pnt3<T> origin;
    pnt3<T> u;
    pnt3<T> v;
};

}  // namespace nq
