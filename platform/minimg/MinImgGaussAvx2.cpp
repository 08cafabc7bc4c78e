// The smoothing's AVX2 path: a destination row of byte samples sixteen at a time.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace minimg_vector {
namespace {

// kt times 16 bytes from in, as four registers of four doubles.
QV_TARGET_AVX2 inline void tapProductsAvx2(__m256d* p, const uint8_t* in, double kt) {
    // Reads 16 bytes at any alignment, so the caller must have that many left in the row.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m256d k = _mm256_set1_pd(kt);
    // The widening below takes the lowest four bytes, so each group of four is shifted down there
    // first.
    const __m128i q[4] = {v, _mm_srli_si128(v, 4), _mm_srli_si128(v, 8), _mm_srli_si128(v, 12)};
    for (int j = 0; j < 4; ++j) p[j] = _mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(q[j])));
}

}  // namespace

// Writes whole blocks of 16 and returns the number of bytes done; the caller finishes the tail. It
// needs at least one tap, and weight must be the sum of the taps' weights.
size_t smoothByteColumnsAvx2(uint8_t* out, const uint8_t* const* in, const double* kt, int taps, double weight,
                             size_t n) {
    const __m256d w = _mm256_set1_pd(weight), half = _mm256_set1_pd(0.5);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i any = _mm_setzero_si128();
        for (int t = 0; t < taps; ++t)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[t] + i)));
        // If all taps are zero here, the mean is zero too, so the arithmetic can be skipped.
        if (_mm_testz_si128(any, any)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
            continue;
        }
        __m256d s[4], p[4];
        tapProductsAvx2(s, in[0] + i, kt[0]);  // taps > 0: the row itself is one
        for (int t = 1; t < taps; ++t) {
            tapProductsAvx2(p, in[t] + i, kt[t]);
            // Multiplication and addition stay separate and in tap order, matching the scalar
            // tail; a fused step would round differently.
            for (int j = 0; j < 4; ++j) s[j] = _mm256_add_pd(s[j], p[j]);
        }
        __m128i r[4];
        // Means of bytes are never negative, so truncating after adding a half rounds: 99.5
        // becomes 100.
        for (int j = 0; j < 4; ++j) r[j] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_div_pd(s[j], w), half));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}
}  // namespace minimg_vector
#endif
