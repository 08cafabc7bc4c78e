/*
 * Gives index-checked access to four corners and reduces them to an integer bounding box. The
 * accessors share one range test and differ in the method name their exception carries. The box is
 * worked out in doubles and turned into int only at the end.
 */
#include "engine/geometry/Quadrangle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace nq::trellid {
namespace {

bool InRange(int index) { return index >= 0 && index < 4; }

// Clamps before the cast because converting a double outside int's range is undefined: -3.5 gives
// -3 and 1e12 gives the largest int. NaN would pass through the clamp, so the caller must rule it
// out first.
int TruncateToInt(double v) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
}

}  // namespace

Point& Quadrangle::operator[](int index) {
    if (!InRange(index)) throw std::out_of_range("Quadrangle::operator[]: index must be in range [0..3]");
    return points[index];
}

const Point& Quadrangle::operator[](int index) const {
    if (!InRange(index)) throw std::out_of_range("Quadrangle::operator[]: index must be in range [0..3]");
    return points[index];
}

Point Quadrangle::GetPoint(int index) const {
    if (!InRange(index)) throw std::out_of_range("Quadrangle::GetPoint: index must be in range [0..3]");
    return points[index];
}

void Quadrangle::SetPoint(int index, const Point& point) {
    if (!InRange(index)) throw std::out_of_range("Quadrangle::SetPoint: index must be in range [0..3]");
    points[index] = point;
}

Rectangle Quadrangle::GetBoundingRectangle() const {
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            throw std::invalid_argument("Quadrangle::GetBoundingRectangle: corners must be finite");
    double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
    for (const Point& p : points) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // The width is not the difference of truncated edges: x from -3.5 to 5.9 gives 9 (from 9.4),
    // while 5 - (-3) would give 8.
    return {TruncateToInt(min_x), TruncateToInt(min_y), TruncateToInt(max_x - min_x), TruncateToInt(max_y - min_y)};
}

}  // namespace nq::trellid
