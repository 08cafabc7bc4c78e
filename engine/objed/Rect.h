#pragma once
// Plain value types of the object detector: window/detection rectangles and closed ranges.

#include <cmath>
#include <cstdint>

namespace objed {

// A rectangle covering the columns x .. x + width - 1 and the rows y .. y + height - 1.
template <typename T>
struct Rect {
    T x{};
    T y{};
    T width{};
    T height{};

    Rect() = default;
    Rect(T x_, T y_, T width_, T height_) : x(x_), y(y_), width(width_), height(height_) {}

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A closed range: both bounds are accepted values.
template <typename T>
struct Interval {
    T lower{};
    T upper{};

    Interval() = default;
    Interval(T lower_, T upper_) : lower(lower_), upper(upper_) {}

    friend bool operator==(const Interval&, const Interval&) = default;
};

// Half away from zero: 2.5 -> 3, -2.5 -> -3, -0.4 -> 0. The caller keeps v inside the int
// range (the model validation refuses values that are not).
inline int roundHalfAway(double v) { return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5); }

// True when roundHalfAway(v) is defined: v is finite and its rounded value fits an int.
inline bool roundsToInt(double v) {
    if (!std::isfinite(v)) return false;
    const double r = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
    return r >= -2147483648.0 && r <= 2147483647.0;
}

}  // namespace objed
