/*
 * Scores a window with one of two values by testing a rectangle sum against threshold times area,
 * a test of the mean without division.
 */
#include "engine/objed/Haar1StumpClassifier.h"

#include "engine/objed/detail/HaarSupportImpl.h"

namespace objed {

template class detail::HaarClassifier<Haar1StumpClassifier, 1, detail::HaarFamily::Stump, detail::Arith::Signed>;

// Must run again whenever the rectangle changes size, since value relies on the stored area: 4x5
// pixels and threshold 100 give a bound of 2000.
void Haar1StumpClassifier::refreshPrecomputed() {
    area_ = static_cast<int32_t>(static_cast<uint32_t>(rects_[0].width) * static_cast<uint32_t>(rects_[0].height));
}

float Haar1StumpClassifier::value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const {
    const uint32_t s = detail::rectSum(I, rects_[0], x, y);
    const uint32_t bound = static_cast<uint32_t>(payload_.threshold) * static_cast<uint32_t>(area_);
    return detail::greater(s, bound, arith) ? payload_.values[0] : payload_.values[1];
}

}  // namespace objed
