// The turns' AVX2 path: eight by eight three-byte pixels through registers.

#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace minimg_vector {

// Transposes a block of eight by eight RGB pixels: pixel i of in[j] becomes pixel j of the row at
// out[i] + dx, where dx counts bytes. Each row is widened to four bytes a pixel so that a pixel
// fills one 32-bit lane, the lanes are transposed, and the spare bytes are squeezed out again. All
// eight rows are loaded before the first store.
void turnEightByEightRgbAvx2(uint8_t* const* out, size_t dx, const uint8_t* const* in) {
    // Six 32-bit lanes are 24 bytes, exactly eight pixels, so neither the load nor the store
    // touches the eight bytes after them.
    const __m256i mask = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    // The byte shuffle cannot cross 128-bit halves, so bytes 12 to 23 (pixels 4 to 7) must first
    // move to the upper half.
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                           -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                            9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    __m256i v[8];
    for (int j = 0; j < 8; ++j) {
        const __m256i raw = _mm256_maskload_epi32(reinterpret_cast<const int*>(in[j]), mask);
        v[j] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread), widen);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Unpacking works within halves: u0 holds column 0 of rows 0-3 below and column 4 above. 0x20
    // joins the lower halves into columns 0-3, 0x31 the upper into 4-7.
    const __m256i r[8] = {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                          _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                          _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                          _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
    for (int i = 0; i < 8; ++i) {
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r[i], narrow), gather);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out[i] + dx), mask, packed);
    }
}

}  // namespace minimg_vector
#endif
