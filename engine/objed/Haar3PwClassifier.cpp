/*
 * Scores a window by weighing two rectangles against a third, the middle one in the list, and
 * looking up a bin for the result.
 */
#include "engine/objed/Haar3PwClassifier.h"

#include "engine/objed/detail/HaarSupportImpl.h"

namespace objed {

template class detail::HaarClassifier<Haar3PwClassifier, 3, detail::HaarFamily::Piecewise>;

// Shared by every path; only the conversions of the normalized quotient differ.
float Haar3PwClassifier::value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const {
    const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
    const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
    const uint32_t s2 = detail::rectSum(I, rects_[2], x, y);
    // The 255 offsets the subtracted mean, so the total stays within 0..765 and a third of it
    // within 0..255. Means 200, 100 and 50 give 405 / 3 = 135.
    const int64_t v = !normalize_ ? (dividers_[0].mean(s0) + 255u - dividers_[1].mean(s1) + dividers_[2].mean(s2)) / 3u
                                  : detail::truncQuotient(detail::toFloat(255u * (s0 + s2), arith) /
                                                          detail::toFloat(s0 + s1 + s2 + 1u, arith));
    return detail::binFor(payload_.bins, v);
}

}  // namespace objed
