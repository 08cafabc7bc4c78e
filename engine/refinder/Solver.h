#pragma once
// Entry point of the quadrangle finder: ranked document outlines of one frame.

#include "engine/refinder/Configuration.h"
#include "engine/refinder/Line.h"
#include "engine/refinder/ResultVariant.h"

#include <vector>

struct MinImg;

namespace nq::refinder {

class Solver {
public:
    // Installs a full copy of the configuration; always 0.
    int Configure(const Configuration& configuration);

    // Clears both outputs, then fills `results` best first (at most variants_per_result) in
    // frame pixels and `lines` with the lines found (two lists for the general search, four
    // per form). 0, or the negative status of a failed step: an empty frame or a zero
    // scaled_image_width gives -1 with both outputs empty. A failed parallel side search
    // throws std::runtime_error. Safe to call from several threads at once.
    int Solve(std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines, const MinImg& frame) const;

    const Configuration& configuration() const { return configuration_; }

private:
    Configuration configuration_;
};

// lines mapped from the scaled image to the frame: normals divided by scale, then each
// line renormalised; weights kept.
std::vector<std::vector<Line>> RescaleLines(const std::vector<std::vector<Line>>& lines, double scale);

}  // namespace nq::refinder
