#pragma once
// One document outline found by the solver.

#include "engine/geometry/Geometry.h"

namespace nq::refinder {

struct ResultVariant {
    nq::quad2<double> quad;  // frame pixels, whole numbers; top-left, top-right, bottom-right, bottom-left
    double score = 0;        // the selector's score; the sort key
    double ratio = 0;        // the document's width over height
    bool accepted = false;   // general search: always; forms: score above the form's threshold

    // Best first: sorting with it puts the highest score first.
    bool operator<(const ResultVariant& o) const { return score > o.score; }
};

}  // namespace nq::refinder
