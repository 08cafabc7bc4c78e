// The smoothing's SSE2 path: a row of double sums as rounded bytes.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace minimg_vector {

size_t roundedBytesSse2(uint8_t* out, const double* sum, double weight, size_t n) {
    // Means of bytes lie in [0, 255], where floor(v + 1/2) is the truncation of v + 1/2; the packs
    // saturate exactly like the clamp.
    const __m128d w = _mm_set1_pd(weight), half = _mm_set1_pd(0.5);
    const auto rounded = [&](size_t k) {
        return _mm_cvttpd_epi32(_mm_add_pd(_mm_div_pd(_mm_loadu_pd(&sum[k]), w), half));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = _mm_unpacklo_epi64(rounded(i), rounded(i + 2));
        const __m128i hi = _mm_unpacklo_epi64(rounded(i + 4), rounded(i + 6));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}

}  // namespace minimg_vector
#endif
