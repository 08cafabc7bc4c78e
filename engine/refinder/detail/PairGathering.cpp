// The general selection's pair gathering, one corner at a time; PairGatheringAvx2.cpp takes four.
#include "engine/refinder/detail/PairGathering.h"
#include "engine/refinder/detail/Selector.h"

namespace nq::refinder {

// pass needs room for n - v entries after count, however few corners are kept, since each turn of
// the loop writes one.
size_t pairs::GatherPlain(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                          int64_t bottom_left, const uint64_t* usable, size_t v, size_t n, double ax, double ay,
                          int64_t limit, uint32_t row, uint32_t* pass, size_t count) {
    for (; v < n; ++v) {
        // The index is stored before the tests and count moves only on a pass, so the next corner
        // overwrites a rejected one. With row + v running 20, 21, 22 and only 20 rejected, 21
        // takes its slot and 22 the one after.
        pass[count] = static_cast<uint32_t>(row + v);
        count +=
            static_cast<size_t>((ax < x[v]) & (ay < y[v]) & (overshoot[v] + bottom_right[v] + bottom_left <= limit)) &
            static_cast<size_t>(UsableBits(usable, v, 1));
    }
    return count;
}

size_t GatherPairs(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                   int64_t bottom_left, const uint64_t* usable, size_t n, double ax, double ay, int64_t limit,
                   uint32_t row, uint32_t* pass, size_t count, bool vectorised) {
#if defined(QV_SIMD_X86)
    // Both paths keep the same corners in the same ascending order, so the choice affects only
    // speed.
    if (vectorised && simd::useAvx2())
        return pairs::GatherPairsAvx2(x, y, overshoot, bottom_right, bottom_left, usable, n, ax, ay, limit, row, pass,
                                      count);
#endif
    (void)vectorised;
    return pairs::GatherPlain(x, y, overshoot, bottom_right, bottom_left, usable, 0, n, ax, ay, limit, row, pass,
                              count);
}

}  // namespace nq::refinder
