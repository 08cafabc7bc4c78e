// The area shrink's AVX2 paths.

#include "platform/minimg/MinImgAreaShrink.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace minimg_detail::area {
namespace {

// The weighted row, eight floats at a time. With Add false the old contents of sum are not read,
// so the first row of a sum needs no clearing beforehand.
template <bool Add>
QV_TARGET_AVX2 void accumulateEight(float* sum, const float* buf, float beta, int n) {
    int i = 0;
    const __m256 b = _mm256_set1_ps(beta);
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_mul_ps(b, _mm256_loadu_ps(buf + i));
        _mm256_storeu_ps(sum + i, Add ? _mm256_add_ps(_mm256_loadu_ps(sum + i), v) : v);
    }
    // Takes what is left below eight: for n = 19 the vector loop covers 0 to 15 and this one 16 to
    // 18.
    for (; i < n; ++i) sum[i] = Add ? sum[i] + beta * buf[i] : beta * buf[i];
}

template <int Cn>
QV_TARGET_AVX2 void spreadPixelPairs(float* buf, const float* row_floats, const PixelPairTaps& pt, int width) {
    // Rounds up, so width 5 gives three pairs and the last one also writes a sixth column.
    const int pairs = (width + 1) / 2;
    const int* src = pt.src.data();
    const float* alpha = pt.alpha.data();
    for (int p = 0; p < pairs; ++p) {
        const int k0 = pt.first[p], k1 = pt.first[p + 1];
        // Stays zero when the pair has no taps, so both columns are then written as zeros.
        __m256 acc = _mm256_setzero_ps();
        for (int k = k0; k < k1; ++k) {
            // Four floats are loaded for three channels too; at the row's last pixel the fourth
            // lies past the samples, which is why row_floats needs its padding.
            const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row_floats + src[2 * k])),
                                                  _mm_loadu_ps(row_floats + src[2 * k + 1]), 1);
            const __m256 t = _mm256_mul_ps(v, _mm256_loadu_ps(alpha + 8 * static_cast<size_t>(k)));
            acc = k == k0 ? t : _mm256_add_ps(acc, t);  // the first tap is a plain product
        }
        float* b = buf + static_cast<size_t>(2 * p) * Cn;
        // The first column's fourth lane (three channels) is overwritten by the second column.
        _mm_storeu_ps(b, _mm256_castps256_ps128(acc));
        // With Cn = 3 this writes b[3] to b[6]. It must follow the first store, and b[6] is
        // replaced by the next pair or falls into buf's spare room.
        _mm_storeu_ps(b + Cn, _mm256_extractf128_ps(acc, 1));
    }
}
}  // namespace

void bytesToFloatsAvx2(float* out, const uint8_t* in, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Loads exactly eight bytes, so the read stays within the n bytes of the row.
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
    }
    for (; i < n; ++i) out[i] = in[i];
}

void accumulateRowAvx2(bool add, float* sum, const float* buf, float beta, int n) {
    add ? accumulateEight<true>(sum, buf, beta, n) : accumulateEight<false>(sum, buf, beta, n);
}

void spreadPixelPairsAvx2(float* buf, const float* row_floats, const PixelPairTaps& pt, int width, int cn) {
    cn == 3 ? spreadPixelPairs<3>(buf, row_floats, pt, width) : spreadPixelPairs<4>(buf, row_floats, pt, width);
}

}  // namespace minimg_detail::area
#endif
