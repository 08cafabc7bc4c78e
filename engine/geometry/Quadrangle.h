#pragma once

#include "engine/geometry/Point.h"
#include "engine/geometry/Rectangle.h"

namespace nq::trellid {

// Four corners indexed 0..3; the engine lists them top-left, top-right, bottom-right, bottom-left.
struct Quadrangle {
    Quadrangle() = default;
    Quadrangle(Point p0, Point p1, Point p2, Point p3) : points{p0, p1, p2, p3} {}

    // Each accessor takes 0..3 only and throws std::out_of_range otherwise.
    Point& operator[](int index);
    const Point& operator[](int index) const;
    Point GetPoint(int index) const;
    void SetPoint(int index, const Point& point);

    // Extremes of the corners truncated toward zero (the extent from the double difference).
    // Throws std::invalid_argument for a non-finite corner; results beyond int range saturate.
    Rectangle GetBoundingRectangle() const;

    Point points[4];
};

}  // namespace nq::trellid
