#pragma once
// "haar3PwClassifier": a feature value in 0..255 from three rectangle means (or, normalized, sums)
// selects one of the bins (equal steps of 256 / bin count); that bin is the score.

#include "engine/objed/detail/HaarSupport.h"

namespace objed {

class Haar3PwClassifier final : public detail::HaarClassifier<Haar3PwClassifier, 3, detail::HaarFamily::Piecewise> {
public:
    static constexpr const char* kType = "haar3PwClassifier";
    // Reads rects[0..2], preprocs[0], normalize and all values as bins.
    explicit Haar3PwClassifier(const pb::objed::Classifier& message) : HaarClassifier(message) {}

private:
    friend HaarClassifier;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
};

extern template class detail::HaarClassifier<Haar3PwClassifier, 3, detail::HaarFamily::Piecewise>;

}  // namespace objed
