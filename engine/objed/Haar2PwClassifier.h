#pragma once
// "haar2PwClassifier": a feature value in 0..255 from two rectangle means (or, normalized, sums)
// selects one of the bins (equal steps of 256 / bin count); that bin is the score.

#include "engine/objed/detail/HaarSupport.h"

namespace objed {

class Haar2PwClassifier final : public detail::HaarClassifier<Haar2PwClassifier, 2, detail::HaarFamily::Piecewise> {
public:
    static constexpr const char* kType = "haar2PwClassifier";
    // Reads rects[0..1], preprocs[0], normalize and all values as bins.
    explicit Haar2PwClassifier(const pb::objed::Classifier& message) : HaarClassifier(message) {}

    // With normalize the bin index is the integer quotient (S0 * bins) / (S0 + S1 + 1).
    bool evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                      UpdateScoreLogic logic) const override;

private:
    friend HaarClassifier;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
};

extern template class detail::HaarClassifier<Haar2PwClassifier, 2, detail::HaarFamily::Piecewise>;

}  // namespace objed
