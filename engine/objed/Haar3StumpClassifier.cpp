/*
 * Scores a window with one of two values by testing three rectangles, the second counted against
 * the others, against a threshold.
 */
#include "engine/objed/Haar3StumpClassifier.h"

#include "engine/objed/detail/HaarSupportImpl.h"

namespace objed {

template class detail::HaarClassifier<Haar3StumpClassifier, 3, detail::HaarFamily::Stump>;

float Haar3StumpClassifier::value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const {
    const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
    const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
    const uint32_t s2 = detail::rectSum(I, rects_[2], x, y);
    const uint32_t threshold = static_cast<uint32_t>(payload_.threshold);
    bool holds;
    if (!normalize_) {
        // The mean difference can be negative, so the comparison is signed. Means 200, 100 and 50
        // give 150, which exceeds 3 * 100 - 255 = 45 at threshold 100.
        const uint32_t m0 = dividers_[0].mean(s0), m1 = dividers_[1].mean(s1), m2 = dividers_[2].mean(s2);
        // (m0 - m1 + m2 + 255) / 3 > threshold on the 0..255 scale, in wrapping 32-bit arithmetic.
        holds = static_cast<int32_t>(m0 - m1 + m2) > static_cast<int32_t>(3u * threshold - 255u);
    } else {
        // The quotient test is multiplied out by the denominator, which avoids a division; arith
        // selects how the two products are compared.
        holds = detail::greater(255u * (s0 + s2), threshold * (s0 + s1 + s2 + 1u), arith);
    }
    return holds ? payload_.values[0] : payload_.values[1];
}

}  // namespace objed
