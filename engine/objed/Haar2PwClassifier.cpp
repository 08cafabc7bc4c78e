/*
 * Scores a window by comparing the brightness of two rectangles and looking up a bin for the
 * result. The approximate path replaces the float quotient with integer arithmetic in the
 * normalized case and otherwise falls back to evaluateFast.
 */
#include "engine/objed/Haar2PwClassifier.h"

#include "engine/objed/detail/HaarSupportImpl.h"

namespace objed {

template class detail::HaarClassifier<Haar2PwClassifier, 2, detail::HaarFamily::Piecewise>;

float Haar2PwClassifier::value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const {
    const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
    const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
    // Adding 255 before subtracting keeps the unsigned difference from going below zero: means 200
    // and 100 give 355 >> 1 = 177. In the normalized form the 1 in the denominator avoids dividing
    // by zero when both sums are 0.
    const int64_t v =
        !normalize_ ? (dividers_[0].mean(s0) + 255u - dividers_[1].mean(s1)) >> 1
                    : detail::truncQuotient(detail::toFloat(255u * s0, arith) / detail::toFloat(s0 + s1 + 1u, arith));
    return detail::binFor(payload_.bins, v);
}

bool Haar2PwClassifier::evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                                     UpdateScoreLogic logic) const {
    if (!normalize_) return evaluateFast(first, last, logic);
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    const std::vector<float>& bins = payload_.bins;
    const uint32_t count = static_cast<uint32_t>(bins.size());
    return detail::scoreCandidates(first, last, logic, [&](int x, int y) {
        const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
        const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
        const uint32_t denominator = s0 + s1 + 1u;
        // Sums 300 and 100 with 8 bins give 2400 / 401 = 5. The sums wrap at 32 bits, so the
        // denominator can still reach 0 and the index can pass the last bin; both cases are caught
        // here.
        const uint32_t index = denominator == 0 ? 0u : (s0 * count) / denominator;
        return bins[index < count ? index : count - 1];
    });
}

}  // namespace objed
