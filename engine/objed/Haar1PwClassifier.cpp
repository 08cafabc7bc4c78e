/*
 * Scores a window by turning one rectangle sum from the integral image into a mean and looking up
 * its bin.
 */
#include "engine/objed/Haar1PwClassifier.h"

#include "engine/objed/detail/HaarSupportImpl.h"

namespace objed {

template class detail::HaarClassifier<Haar1PwClassifier, 1, detail::HaarFamily::Piecewise>;

float Haar1PwClassifier::value(const detail::IntegralView& I, int x, int y, detail::Arith) const {
    return detail::binFor(payload_.bins, dividers_[0].mean(detail::rectSum(I, rects_[0], x, y)));
}

}  // namespace objed
