#pragma once
// Straight lines of the quadrangle finder and their plane geometry.

#include "engine/geometry/Geometry.h"

namespace nq::refinder {

// The line a·x + b·y = c; (a, b) is its normal, of length 1 wherever a search hands
// lines out. What `weight` measures depends on the search that produced the line.
struct Line {
    double a = 0;
    double b = 0;
    double c = 0;
    double weight = 0;
};

// The line through p and q, weight 0. Equal points give no valid line (NaN).
Line LineFromPoints(const nq::pnt2<double>& p, const nq::pnt2<double>& q);

// The intersection of two lines, or (0, 0) when they are (nearly) parallel.
nq::pnt2<double> IntersectLines(const Line& l1, const Line& l2);

}  // namespace nq::refinder
