// The edge filter's AVX2 paths: the column morphology's rows and the three-channel row
// differences.
#include "engine/refinder/detail/EdgeFilterVector.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace nq::refinder::edges {
namespace {

template <bool Dilate>
QV_TARGET_AVX2 size_t CombineRowsAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            Dilate ? _mm256_max_epu8(u, v) : _mm256_min_epu8(u, v));
    }
    return i;
}

// Shuffles that gather channel c of sixteen three-byte pixels from the k-th 16 bytes of them.
struct RgbSplit {
    alignas(16) uint8_t mask[3][3][16];
    RgbSplit() {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 16; ++j) {
                    const int p = 3 * j + c - 16 * k;
                    mask[c][k][j] = p >= 0 && p < 16 ? static_cast<uint8_t>(p) : 0x80;
                }
    }
};

}  // namespace

size_t DilateRowsAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
    return CombineRowsAvx2<true>(out, a, b, n);
}

size_t ErodeRowsAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
    return CombineRowsAvx2<false>(out, a, b, n);
}

// Sixteen pixels at a time of the three-channel case below, while whole blocks fit; returns
// the first pixel not done. The mean (2 s + 3) / 6 of a channel sum s <= 765 is
// (2 s + 3) * 10923 >> 16: that is x / 6 + x / 196608 for x = 2 s + 3, and x / 196608 < 1 / 6
// never carries past the next whole number.
int RowDifferencesRgbAvx2(uint8_t* out, const uint8_t* up, const uint8_t* down, int w) {
    static const RgbSplit split;
    const __m256i three = _mm256_set1_epi16(3), sixth = _mm256_set1_epi16(10923);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i d[3];
        for (int k = 0; k < 3; ++k) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + 3 * x + 16 * k));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + 3 * x + 16 * k));
            d[k] = _mm_or_si128(_mm_subs_epu8(u, v), _mm_subs_epu8(v, u));
        }
        __m256i sum = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            __m128i channel = _mm_setzero_si128();
            for (int k = 0; k < 3; ++k)
                channel = _mm_or_si128(
                    channel,
                    _mm_shuffle_epi8(d[k], _mm_load_si128(reinterpret_cast<const __m128i*>(split.mask[c][k]))));
            sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(channel));
        }
        const __m256i mean = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(sum, sum), three), sixth);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1)));
    }
    return x;
}

}  // namespace nq::refinder::edges
#endif
