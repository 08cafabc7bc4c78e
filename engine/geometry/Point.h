/*
 * A plain pair of doubles, the origin by default.
 */
#pragma once

namespace nq::trellid {

struct Point {
    Point() = default;
    Point(double x_, double y_) : x(x_), y(y_) {}

    double x = 0;
    double y = 0;
};

}  // namespace nq::trellid
