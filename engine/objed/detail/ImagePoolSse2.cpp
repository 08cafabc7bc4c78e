// The image pool's squared integral eight pixels at a time.
#include "engine/objed/detail/ImagePoolSse2.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace objed::detail {

int squaredIntegralRowSse2(const uint8_t* src, const uint32_t* above, uint32_t* row, int width, uint32_t& run) {
    // Squares in 16 bits (at most 255^2), running sums in 32.
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;  // the running sum in every lane
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)), zero);
        const __m128i squares = _mm_mullo_epi16(pixels, pixels);
        for (int half = 0; half < 2; ++half) {
            __m128i v = half == 0 ? _mm_unpacklo_epi16(squares, zero) : _mm_unpackhi_epi16(squares, zero);
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, carry);
            carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
            const int at = x + 4 * half + 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at),
                             _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + at))));
        }
    }
    run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    return x;
}

}  // namespace objed::detail
#endif
