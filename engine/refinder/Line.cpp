/*
 * Builds lines with unit normals from point pairs and intersects two lines by Cramer's rule.
 */
#include "engine/refinder/Line.h"

#include <cmath>

namespace nq::refinder {

Line LineFromPoints(const nq::pnt2<double>& p, const nq::pnt2<double>& q) {
    const double e = std::hypot(q.x - p.x, q.y - p.y);
    return {(q.y - p.y) / e, (p.x - q.x) / e, (p.x * (q.y - p.y) - (q.x - p.x) * p.y) / e, 0.0};
}

nq::pnt2<double> IntersectLines(const Line& l1, const Line& l2) {
    const double det = l1.a * l2.b - l1.b * l2.a;
    // For unit normals det is the sine of the angle between the lines, so this cutoff is
    // independent of their position.
    if (std::abs(det) < 1e-12) return {0.0, 0.0};
    return {(l1.c * l2.b - l2.c * l1.b) / det, (l1.a * l2.c - l2.a * l1.c) / det};
}

}  // namespace nq::refinder
