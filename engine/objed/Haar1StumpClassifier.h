#pragma once
// "haar1StumpClassifier": one rectangle sum compared with threshold x area; the window scores
// values[0] when the test holds, else values[1] (evaluate compares unsigned, the fast paths signed).

#include "engine/objed/detail/HaarSupport.h"

namespace objed {

class Haar1StumpClassifier final
    : public detail::HaarClassifier<Haar1StumpClassifier, 1, detail::HaarFamily::Stump, detail::Arith::Signed> {
public:
    static constexpr const char* kType = "haar1StumpClassifier";
    // Reads rects[0], preprocs[0], threshold and values[0..1].
    explicit Haar1StumpClassifier(const pb::objed::Classifier& message) : HaarClassifier(message) {}

private:
    friend HaarClassifier;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    // The stump compares with threshold x area and needs no dividers.
    void refreshPrecomputed();

    int32_t area_ = 0;
};

extern template class detail::HaarClassifier<Haar1StumpClassifier, 1, detail::HaarFamily::Stump, detail::Arith::Signed>;

}  // namespace objed
