// The edge filter's SSE2 paths: skipping runs of samples at or below a threshold, and a row's
// slope bits, sixteen samples at a time.
#include "engine/refinder/detail/EdgeFilterVector.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace nq::refinder::edges {

int NextAboveSse2(const uint8_t* row, int x, int end, uint8_t t) {
    const __m128i least = _mm_set1_epi8(static_cast<char>(t));
    for (; x + 16 <= end; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        // v > t where v - t (saturated) is not zero
        const int above = ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, least), _mm_setzero_si128())) & 0xFFFF;
        if (above) return x + __builtin_ctz(static_cast<unsigned>(above));
    }
    return x;
}

int SlopeBitsSse2(const uint8_t* b, int width, uint8_t t, uint64_t* falls, uint64_t* rises, uint64_t* above) {
    const auto put = [](uint64_t* m, int i, uint64_t bits) { m[i >> 6] |= bits << (i & 63); };
    const __m128i least = _mm_set1_epi8(static_cast<char>(t)), zero = _mm_setzero_si128();
    const auto nonzero = [&zero](__m128i v) {
        return static_cast<uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & 0xFFFF);
    };
    int i = 0;
    for (; i + 17 <= width; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        put(falls, i, nonzero(_mm_subs_epu8(cur, next)));
        put(rises, i, nonzero(_mm_subs_epu8(next, cur)));
        put(above, i, nonzero(_mm_subs_epu8(cur, least)));
    }
    return i;
}

}  // namespace nq::refinder::edges
#endif
