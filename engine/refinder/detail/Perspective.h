#pragma once
// Undoing the camera perspective of a quadrangle that images a parallelogram.

#include "engine/geometry/Geometry.h"

#include <cmath>

namespace nq {

// Depths λ0..λ3 (λ3 = 1) such that the space points Qk = λk · (xk, yk, focal) form a
// parallelogram; quad is relative to the principal point. restored gets the Qk and tilt
// the angle (radians) between the plane's normal and the optical axis. False, with both
// outputs untouched, for degenerate corners or a depth of 0 or less.
template <class T>
bool restore_parallelogram_by_projection(const quad2<T>& quad, quad3<T>& restored, const T& focal, T& tilt) {
    const T x0 = quad[0].x, y0 = quad[0].y, x1 = quad[1].x, y1 = quad[1].y;
    const T x2 = quad[2].x, y2 = quad[2].y, x3 = quad[3].x, y3 = quad[3].y;
    const T d = (x0 - x1) * (y2 - y1) - (y0 - y1) * (x2 - x1);
    if (!(std::abs(d) >= T(1e-9))) return false;
    const T l0 = ((x2 - x1) * (y1 - y3) - (y2 - y1) * (x1 - x3)) / d;
    const T l2 = ((x1 - x3) * (y0 - y1) - (y1 - y3) * (x0 - x1)) / d;
    const T l1 = l0 + l2 - 1;
    const T l3 = 1;
    if (!(l2 > 0) || !(l0 > 0) || !(l1 > 0)) return false;
    const T l[4] = {l0, l1, l2, l3};
    quad3<T> q;
    for (int k = 0; k < 4; ++k) q[k] = pnt3<T>(l[k] * quad[k].x, l[k] * quad[k].y, l[k] * focal);
    const pnt3<T> u(q[1].x - q[0].x, q[1].y - q[0].y, q[1].z - q[0].z);
    const pnt3<T> v(q[2].x - q[0].x, q[2].y - q[0].y, q[2].z - q[0].z);
    const pnt3<T> n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    restored = q;
    tilt = std::acos(n.z / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z));
    return true;
}

}  // namespace nq

namespace nq::refinder {

// Top side over right side of the restored document (focal = focal_factor · image
// diagonal), or 0 when the quad cannot be restored.
double ComputePerspectiveRatio(nq::size2<int> size, nq::quad2<double> quad, double focal_factor);

// The corner cosine of largest magnitude of the restored document (focal = 0.9 · image
// width), or 0 when the quad cannot be restored.
double ComputePerspectiveCosAngle(nq::size2<int> size, nq::quad2<double> quad);

}  // namespace nq::refinder
