#pragma once
// Internal: the solver with its side search replaceable, so tests can make a side fail.

#include "engine/refinder/Configuration.h"
#include "engine/refinder/ResultVariant.h"
#include "engine/refinder/detail/LineData.h"

#include <functional>
#include <vector>

namespace nq::refinder::detail {

// FindLinesInRect's shape; `side` is 0..3 (top, right, bottom, left) of the current form.
using SideSearch =
    std::function<int(int form, int side, const MinImg* image, nq::rect2<int> region,
                      const LineFinderSettings& settings, LineData& data, bool vertical, double side_gap)>;

int Solve(const Configuration& cfg, std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines,
          const MinImg& frame, const SideSearch& search);

// The four pin places of a form on a W x H scaled image (pins 0..3 of `form`).
std::vector<nq::rect2<int>> PinPlaces(const std::vector<MinRect2d>& form, int width, int height);

}  // namespace nq::refinder::detail
