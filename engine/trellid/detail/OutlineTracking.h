#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/geometry/Geometry.h"

namespace nq::trellid {

// Corners 0..3 of an outline, each x then y, divided by the frame's width and height.
using OutlineCoordinates = std::array<double, 8>;

OutlineCoordinates NormaliseOutline(const nq::quad2<double>& outline, int frame_width, int frame_height);

// The session's running outline statistics: faded means of the normalised corner coordinates and
// of their squares, and how many outlines went into them (0 = none yet).
struct OutlineTrack {
    std::span<double, 8> mean;
    std::span<double, 8> sq_mean;
    std::uint64_t& count;
};

enum class OutlineStability {
    First,     // the first outline since the statistics were cleared: never enough on its own
    Unstable,  // spread at or above the threshold: the orientation evidence must be discarded
    Stable,
};

// The largest corner standard deviation (the larger of x and y per corner); 0 at least.
double OutlineSpread(std::span<const double, 8> mean, std::span<const double, 8> sq_mean);

// Folds one outline into the statistics: the first one replaces them; later ones fade in with
// weight 1 - fading. Stable when the spread after folding is below `stddev_threshold`.
OutlineStability FoldOutline(const OutlineTrack& track, const OutlineCoordinates& corners, double fading,
                             double stddev_threshold);

}  // namespace nq::trellid
