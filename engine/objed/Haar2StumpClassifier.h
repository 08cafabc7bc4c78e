#pragma once
// "haar2StumpClassifier": two rectangle means (or, normalized, sums) compared with an integer
// threshold; the window scores values[0] when the test holds, else values[1].

#include "engine/objed/detail/HaarSupport.h"

namespace objed {

class Haar2StumpClassifier final : public detail::HaarClassifier<Haar2StumpClassifier, 2, detail::HaarFamily::Stump> {
public:
    static constexpr const char* kType = "haar2StumpClassifier";
    // Reads rects[0..1], preprocs[0], threshold, normalize and values[0..1].
    explicit Haar2StumpClassifier(const pb::objed::Classifier& message) : HaarClassifier(message) {}

private:
    friend HaarClassifier;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
};

extern template class detail::HaarClassifier<Haar2StumpClassifier, 2, detail::HaarFamily::Stump>;

}  // namespace objed
