// The area shrink's SSE2 paths.

#include "platform/minimg/MinImgAreaShrink.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>

namespace minimg_detail::area {
namespace {

// One sample with the vector loop's rounding: 2.5 gives 2, 3.5 gives 4, and 300.2 becomes 300 and
// is then clamped to 255. The clamp is done on the integer, before the narrowing cast could wrap
// it.
inline uint8_t roundToByte(float v) {
    const int r = _mm_cvtss_si32(_mm_set_ss(v));  // nearest, halves to even
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The weighted row, four floats at a time. With Add false sum is only written, so it may hold
// anything on entry.
template <bool Add>
void accumulateFour(float* sum, const float* buf, float beta, int n) {
    int i = 0;
    const __m128 b = _mm_set1_ps(beta);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_mul_ps(b, _mm_loadu_ps(buf + i));
        _mm_storeu_ps(sum + i, Add ? _mm_add_ps(_mm_loadu_ps(sum + i), v) : v);
    }
    for (; i < n; ++i) sum[i] = Add ? sum[i] + beta * buf[i] : beta * buf[i];
}

}  // namespace

void roundRowSse2(uint8_t* out, const float* sum, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sum + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 12));
        // Saturates in two steps, first to signed 16 bits, then to unsigned bytes: 300 passes the
        // first and becomes 255 in the second, and -3 becomes 0. The packs keep the order a, b, c,
        // d.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    for (; i < n; ++i) out[i] = roundToByte(sum[i]);
}

void bytesToFloatsSse2(float* out, const uint8_t* in, int n) {
    int i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Interleaving with zero widens without a sign, so byte 200 stays 200 through 16 and 32
        // bits and the signed conversion to float is exact.
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; i < n; ++i) out[i] = in[i];
}

void accumulateRowSse2(bool add, float* sum, const float* buf, float beta, int n) {
    add ? accumulateFour<true>(sum, buf, beta, n) : accumulateFour<false>(sum, buf, beta, n);
}

void spreadGreyRowSse2(float* buf, const float* src_row, const GreyColumnTaps& ct, int width) {
    const int n = ct.count;
    // Steps past an uneven width: for width 6 the second turn reads start[4] to start[7] and
    // writes buf[4] to buf[7], hence the padding of both.
    for (int dx = 0; dx < width; dx += 4) {
        const float* r0 = src_row + ct.start[dx];
        const float* r1 = src_row + ct.start[dx + 1];
        const float* r2 = src_row + ct.start[dx + 2];
        const float* r3 = src_row + ct.start[dx + 3];
        // Column dx owns the n weights from dx * n on, so the next three columns' weights follow
        // directly.
        const float* a0 = ct.alpha.data() + static_cast<size_t>(dx) * n;
        const float *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
        __m128 acc = _mm_setzero_ps();
        // The padded taps may read beyond the row's last sample, into the zeros kept after it.
        // With n = 0 the loop is skipped and the four columns are zero.
        for (int j = 0; j < n; j += 4) {
            // Four taps of four columns, turned so that each register holds one tap of all four.
            __m128 t0 = _mm_mul_ps(_mm_loadu_ps(r0 + j), _mm_loadu_ps(a0 + j));
            __m128 t1 = _mm_mul_ps(_mm_loadu_ps(r1 + j), _mm_loadu_ps(a1 + j));
            __m128 t2 = _mm_mul_ps(_mm_loadu_ps(r2 + j), _mm_loadu_ps(a2 + j));
            __m128 t3 = _mm_mul_ps(_mm_loadu_ps(r3 + j), _mm_loadu_ps(a3 + j));
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            acc = j == 0 ? t0 : _mm_add_ps(acc, t0);  // the first tap is a plain product
            // Added one by one in tap order. Float addition is not associative, so summing t1 to
            // t3 first could change the last bits and then the rounded byte.
            acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(acc, t1), t2), t3);
        }
        _mm_storeu_ps(buf + dx, acc);
    }
}

void spreadPixelsSse2(float* buf, const float* row_floats, const AreaTap* taps, const int* first, int width, int cn) {
    // Columns must go upwards, since a three-channel store spills one lane into the next column's
    // first sample.
    for (int dx = 0; dx < width; ++dx) {
        const int k0 = first[dx], k1 = first[dx + 1];
        float* b = buf + static_cast<size_t>(dx) * cn;
        // Without taps, taps[k0] would belong to a later column or lie past the end. The fill also
        // replaces the lane spilled by the column before.
        if (k0 == k1) {
            std::fill(b, b + cn, 0.f);
            continue;
        }
        __m128 acc = _mm_mul_ps(_mm_loadu_ps(row_floats + taps[k0].src), _mm_set1_ps(taps[k0].alpha));
        for (int k = k0 + 1; k < k1; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(row_floats + taps[k].src), _mm_set1_ps(taps[k].alpha)));
        _mm_storeu_ps(b, acc);  // buf has room for the extra lane
    }
}

}  // namespace minimg_detail::area
#endif
