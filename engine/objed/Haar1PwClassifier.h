#pragma once
// "haar1PwClassifier": the mean of one rectangle (0..255) selects one of the bins (equal steps of
// 256 / bin count); that bin is the score.

#include "engine/objed/detail/HaarSupport.h"

namespace objed {

class Haar1PwClassifier final : public detail::HaarClassifier<Haar1PwClassifier, 1, detail::HaarFamily::Piecewise> {
public:
    static constexpr const char* kType = "haar1PwClassifier";
    // Reads rects[0], preprocs[0] and all values as bins.
    explicit Haar1PwClassifier(const pb::objed::Classifier& message) : HaarClassifier(message) {}

private:
    friend HaarClassifier;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
};

extern template class detail::HaarClassifier<Haar1PwClassifier, 1, detail::HaarFamily::Piecewise>;

}  // namespace objed
