/*
 * Turns outline corners into fractions of the frame and keeps exponentially faded means of them
 * and of their squares, from which the spread of recent outlines follows. FoldOutline writes
 * through the spans and the count reference of a track it takes as const, so the caller's own
 * storage changes.
 */
#include "engine/trellid/detail/OutlineTracking.h"

#include <algorithm>
#include <cmath>

namespace nq::trellid {

OutlineCoordinates NormaliseOutline(const nq::quad2<double>& outline, int frame_width, int frame_height) {
    OutlineCoordinates c{};
    for (int i = 0; i < 4; ++i) {
        c[2 * i] = outline[i].x / static_cast<double>(frame_width);
        c[2 * i + 1] = outline[i].y / static_cast<double>(frame_height);
    }
    return c;
}

double OutlineSpread(std::span<const double, 8> mean, std::span<const double, 8> sq_mean) {
    double spread = 0;
    for (int i = 0; i < 4; ++i) {
        // Variance as the mean of the squares less the square of the mean.
        const double vx = sq_mean[2 * i] - mean[2 * i] * mean[2 * i];
        const double vy = sq_mean[2 * i + 1] - mean[2 * i + 1] * mean[2 * i + 1];
        const double v = std::max(vx, vy);
        // Rounding can leave a tiny negative variance: it adds nothing.
        if (v > 0) spread = std::max(spread, std::sqrt(v));
    }
    return spread;
}

OutlineStability FoldOutline(const OutlineTrack& track, const OutlineCoordinates& corners, double fading,
                             double stddev_threshold) {
    // Fading in from zeroed means would pull the early values towards 0, so the first outline is
    // stored whole.
    if (track.count == 0) {
        for (int k = 0; k < 8; ++k) {
            track.mean[k] = corners[k];
            track.sq_mean[k] = corners[k] * corners[k];
        }
        ++track.count;
        return OutlineStability::First;
    }
    const double weight = 1.0 - fading;
    for (int k = 0; k < 8; ++k) {
        track.mean[k] = fading * track.mean[k] + weight * corners[k];
        track.sq_mean[k] = fading * track.sq_mean[k] + weight * corners[k] * corners[k];
    }
    ++track.count;
    // With fading 0.5, a coordinate moving from 0.4 to 0.6 leaves mean 0.5 and squared mean 0.26,
    // so a spread of 0.1.
    const double spread = OutlineSpread(track.mean, track.sq_mean);
    return spread >= stddev_threshold ? OutlineStability::Unstable : OutlineStability::Stable;
}

}  // namespace nq::trellid
