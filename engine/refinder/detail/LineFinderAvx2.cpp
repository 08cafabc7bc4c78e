// The line finder's AVX2 paths: the largest cell of a Hough row and a row's peaks.
#include "engine/refinder/detail/LineFinderAvx2.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

#include <algorithm>

namespace nq::refinder::lines {
namespace {

QV_TARGET_AVX2 inline __m256i at(const uint16_t* cells) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
}

// a >= b per unsigned cell.
QV_TARGET_AVX2 inline __m256i AtLeast(__m256i a, __m256i b) { return _mm256_cmpeq_epi16(_mm256_max_epu16(a, b), a); }

}  // namespace

// The largest of the first n cells (a multiple of 16) of a row.
uint16_t RowMaxAvx2(const uint16_t* row, int n) {
    __m256i m = _mm256_setzero_si256();
    for (int x = 0; x < n; x += 16)
        m = _mm256_max_epu16(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)));
    __m128i h = _mm_max_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epu16(h, _mm_srli_si128(h, 8));
    h = _mm_max_epu16(h, _mm_srli_si128(h, 4));
    h = _mm_max_epu16(h, _mm_srli_si128(h, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(h));
}

// The peaks of row y (the scalar test below, sixteen cells at a time) from x = 1 while the
// cells right of a block stay inside the row, in order; returns the first x not tested.
int RowPeaksAvx2(std::vector<WeightedPoint>& peaks, const uint16_t* up, const uint16_t* mid, const uint16_t* down,
                 int width, int threshold, int y) {
    const __m256i least = _mm256_set1_epi16(static_cast<int16_t>(std::min(threshold, 65535)));
    int x = 1;
    for (; x + 17 <= width; x += 16) {
        const __m256i v = at(mid + x);
        __m256i keep = AtLeast(v, least);
        if (_mm256_testz_si256(keep, keep)) continue;
        // Strictly above the cell over it and the one left of it, at least all others.
        keep = _mm256_andnot_si256(_mm256_or_si256(AtLeast(at(up + x), v), AtLeast(at(mid + x - 1), v)), keep);
        keep = _mm256_and_si256(keep, _mm256_and_si256(AtLeast(v, at(up + x - 1)), AtLeast(v, at(up + x + 1))));
        keep = _mm256_and_si256(keep, _mm256_and_si256(AtLeast(v, at(mid + x + 1)), AtLeast(v, at(down + x - 1))));
        keep = _mm256_and_si256(keep, _mm256_and_si256(AtLeast(v, at(down + x)), AtLeast(v, at(down + x + 1))));
        for (unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(keep)) & 0x55555555u; bits; bits &= bits - 1) {
            const int c = x + __builtin_ctz(bits) / 2;
            peaks.push_back({c, y, mid[c]});
        }
    }
    return x;
}

}  // namespace nq::refinder::lines
#endif
