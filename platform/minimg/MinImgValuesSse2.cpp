// The integrals' SSE2 path: prefix sums of sixteen bytes at a time.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace minimg_vector {

int64_t integrateByteRowSse2(const uint8_t* in, uint32_t* out, const uint32_t* above, int64_t n, uint32_t& sum) {
    // Prefix sums in 16-bit lanes, widened and carried on.
    int64_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 2));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 2));
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
        // The second half goes on from the first's total (at most 16 * 255 in a lane).
        hi = _mm_add_epi16(hi, _mm_shuffle_epi32(_mm_shufflehi_epi16(lo, _MM_SHUFFLE(3, 3, 3, 3)), 0xFF));
        const __m128i carry = _mm_set1_epi32(static_cast<int>(sum));
        __m128i part[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                           _mm_unpackhi_epi16(hi, zero)};
        for (int k = 0; k < 4; ++k) {
            part[k] = _mm_add_epi32(part[k], carry);
            if (above)
                part[k] = _mm_add_epi32(part[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i + 4 * k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * k), part[k]);
        }
        sum += static_cast<uint32_t>(_mm_extract_epi16(hi, 7));
    }
    return i;
}

}  // namespace minimg_vector
#endif
