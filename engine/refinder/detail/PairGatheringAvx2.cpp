// The general selection's pair gathering four corners at a time.
#include "engine/refinder/detail/PairGathering.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace nq::refinder::pairs {
namespace {

// The lanes of each four-bit mask, packed to the front.
struct LaneTable {
    // The aligned load in GatherPairsAvx2 needs each row on a 16-byte boundary.
    alignas(16) uint32_t lanes[16][4] = {};
    LaneTable() {
        // n advances only on a set bit, so mask 10 (binary 1010) gives {1, 3, 0, 0}.
        for (int m = 0; m < 16; ++m)
            for (int k = 0, n = 0; k < 4; ++k)
                if (m & (1 << k)) lanes[m][n++] = static_cast<uint32_t>(k);
    }
};
const LaneTable kLanes;

}  // namespace

size_t GatherPairsAvx2(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                       int64_t bottom_left, const uint64_t* usable, size_t n, double ax, double ay, int64_t limit,
                       uint32_t row, uint32_t* pass, size_t count) {
    const __m256d vx = _mm256_set1_pd(ax), vy = _mm256_set1_pd(ay);
    const __m256i vl = _mm256_set1_epi64x(bottom_left), vlimit = _mm256_set1_epi64x(limit);
    size_t v = 0;
    // Steps of four from 0 keep v a multiple of 4, which UsableBits requires for a width of 4.
    for (; v + 4 <= n; v += 4) {
        // Ordered comparisons: a NaN coordinate fails, as `<` does.
        const __m256d right = _mm256_cmp_pd(vx, _mm256_loadu_pd(x + v), _CMP_LT_OQ);
        const __m256d below = _mm256_cmp_pd(vy, _mm256_loadu_pd(y + v), _CMP_LT_OQ);
        const __m256i sum =
            _mm256_add_epi64(_mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(overshoot + v)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom_right + v))),
                             vl);
        // AVX2 has no 64-bit "less or equal", so the test is taken as sum > limit and inverted by
        // the andnot below; a sum equal to the limit passes, as in GatherPlain.
        const __m256d over = _mm256_castsi256_pd(_mm256_cmpgt_epi64(sum, vlimit));
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(over, _mm256_and_pd(right, below)))) &
            static_cast<unsigned>(UsableBits(usable, v, 4));
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanes.lanes[mask]));
        // All four lanes are stored whatever the mask. With row + v = 40 and mask 10 that writes
        // 41, 43, 40, 40 while count grows by 2, so later writes replace the two spare entries.
        // count has grown by at most v so far, so the store stays within n entries of its starting
        // value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pass + count),
                         _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<int>(row + v))));
        count += static_cast<size_t>(_mm_popcnt_u32(mask));
    }
    // The remaining n % 4 corners go one at a time: for n = 10, corners 8 and 9.
    return GatherPlain(x, y, overshoot, bottom_right, bottom_left, usable, v, n, ax, ay, limit, row, pass, count);
}

}  // namespace nq::refinder::pairs
#endif
