#pragma once
// One scored quadrangle hypothesis of the selector.

#include "engine/geometry/Geometry.h"

namespace nq::refinder {

struct QuadVariant {
    nq::quad2<double> quad;  // top-left, top-right, bottom-right, bottom-left
    double score = 0;        // larger is better
    double ratio = 0;        // side ratio of the perspective-restored document
    double cosangle = 0;     // measured by the general selection's angle check, else 0

    // Best first: sorting with it puts the highest score first.
    bool operator<(const QuadVariant& o) const { return score > o.score; }
};

}  // namespace nq::refinder
