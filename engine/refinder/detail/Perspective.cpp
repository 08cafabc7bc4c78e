/*
 * Measures the shape a quadrangle in the image has once camera perspective is undone. Both public
 * functions move the corners to the image centre, restore them as a parallelogram in space for an
 * assumed focal length, and measure the result. The restored size is arbitrary, as the last
 * corner's depth is fixed at 1, so only a side ratio and corner cosines are taken, which scale
 * does not change.
 */
#include "engine/refinder/detail/Perspective.h"

#include <algorithm>
#include <cmath>

namespace nq::refinder {
namespace {

double Distance(const nq::pnt3<double>& p, const nq::pnt3<double>& q) {
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}

// The halves are integer divisions: a width of 641 gives a centre of 320.
nq::quad2<double> Centred(nq::size2<int> size, nq::quad2<double> quad) {
    const double cx = size.width / 2, cy = size.height / 2;
    for (int k = 0; k < 4; ++k) quad[k] = {quad[k].x - cx, quad[k].y - cy};
    return quad;
}

}  // namespace

double ComputePerspectiveRatio(nq::size2<int> size, nq::quad2<double> quad, double focal_factor) {
    const nq::quad2<double> centred = Centred(size, quad);
    // Squares in 64 bits: the ints of a frame size cannot overflow there.
    const long long sq =
        static_cast<long long>(size.width) * size.width + static_cast<long long>(size.height) * size.height;
    const double focal = std::sqrt(static_cast<double>(sq)) * focal_factor;
    nq::quad3<double> restored;
    double tilt = 0;
    if (!nq::restore_parallelogram_by_projection(centred, restored, focal, tilt)) return 0;
    // Opposite sides of a parallelogram are equal, so two adjacent sides settle the ratio.
    return Distance(restored[0], restored[1]) / Distance(restored[1], restored[2]);
}

double ComputePerspectiveCosAngle(nq::size2<int> size, nq::quad2<double> quad) {
    const nq::quad2<double> centred = Centred(size, quad);
    // Based on the width, not the diagonal: at 1200 x 900 this is 1080, while
    // ComputePerspectiveRatio with a factor of 0.9 uses 1350.
    const double focal = 0.9 * size.width;
    nq::quad3<double> q;
    double tilt = 0;
    if (!nq::restore_parallelogram_by_projection(centred, q, focal, tilt)) return 0;
    double best = 0;
    for (int k = 0; k < 4; ++k) {
        const auto& p = q[k];
        const auto& prev = q[(k + 3) % 4];
        const auto& next = q[(k + 1) % 4];
        const double ux = prev.x - p.x, uy = prev.y - p.y, uz = prev.z - p.z;
        const double vx = next.x - p.x, vy = next.y - p.y, vz = next.z - p.z;
        // Rounding can push the quotient just past 1 in magnitude, hence the clamp.
        const double c = std::clamp((ux * vx + uy * vy + uz * vz) / (std::sqrt(ux * ux + uy * uy + uz * uz) *
                                                                     std::sqrt(vx * vx + vy * vy + vz * vz)),
                                    -1.0, 1.0);
        // The sign is kept, and on equal magnitudes the earlier corner wins.
        if (std::abs(c) > std::abs(best)) best = c;
    }
    return best;
}

}  // namespace nq::refinder
