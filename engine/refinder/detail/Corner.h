#pragma once
// The intersection of two lines, with the lines that make it.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Line.h"

#include <cstdint>

namespace nq::refinder {

struct Corner {
    nq::pnt2<double> point;  // IntersectLines(line1, line2)
    Line line1;              // from the first list, normal of length 1
    Line line2;              // from the second list, normal of length 1
    uint64_t index1 = 0;     // position of line1 in the first list
    uint64_t index2 = 0;     // position of line2 in the second list
    double weight = 0;       // mean of the two lines' weights
};

}  // namespace nq::refinder
