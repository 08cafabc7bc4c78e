// The fast Hough transform's AVX2 paths: saturated sums, a column's bytes widened in reverse, a
// row of sums copied in reverse, sixteen cells at a time.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace minimg_vector {

// Adds, widens or reverses cells in whole groups of sixteen and returns the index where the groups
// end, leaving the tail to the caller: with n = 20, addSaturatedAvx2 writes cells 0 to 15 and
// returns 16. In the two reversing routines `last` is the source of output cell 0 and reading
// moves down in memory, so output cell i comes from last[-i].
int addSaturatedAvx2(uint16_t* out, const uint16_t* left, const uint16_t* right, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_adds_epu16(l, r));
    }
    return i;
}

int widenReversedAvx2(uint16_t* out, const uint8_t* last, int n) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    int y = 0;
    for (; y + 16 <= n; y += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - y - 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y), _mm256_cvtepu8_epi16(_mm_shuffle_epi8(v, reverse)));
    }
    return y;
}

int copyReversedAvx2(uint16_t* out, const uint16_t* last, int c0, int c1) {
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                             11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    int c = c0;
    for (; c + 16 <= c1; c += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last - c - 15));
        // The byte shuffle stays within each 128-bit half, so it only reverses eight cells per
        // half; 0x4E then swaps the halves to finish.
        const __m256i turned = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), turned);
    }
    return c;
}

}  // namespace minimg_vector
#endif
