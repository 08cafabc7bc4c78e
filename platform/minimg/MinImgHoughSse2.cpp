// The fast Hough transform's SSE2 path: saturated sums eight cells at a time.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace minimg_vector {

int addSaturatedSse2(uint16_t* out, const uint16_t* left, const uint16_t* right, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epu16(l, r));
    }
    return i;
}

}  // namespace minimg_vector
#endif
