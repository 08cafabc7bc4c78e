#pragma once
// Internal: peak selection of the multi-peak Hough search, apart so tests can reach it.

#include "engine/refinder/detail/LineFinder.h"

#include <vector>

namespace nq::refinder::detail {

// Peaks nearer than this (Euclidean, in Hough cells) to a stronger selected one are skipped.
inline constexpr double kMinPeakDistance = 10.0;

// From peaks ordered strongest first, the ones at least kMinPeakDistance from every one
// taken before, until `count` are taken (the first is always taken, so 0 acts as 1).
std::vector<WeightedPoint> SelectPeaks(const std::vector<WeightedPoint>& peaks, size_t count);

}  // namespace nq::refinder::detail
