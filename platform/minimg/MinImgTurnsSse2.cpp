// The turns' SSE2 path: the transpose of one-byte pixels through registers.

#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgVector.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

using namespace minimg_detail;

namespace minimg_vector {
// Sixteen rows of sixteen bytes at (x0, y0) of src become sixteen bytes at (y0, x0 ...) of dst.
namespace {

void transposeSixteen(const MinImg* dst, const MinImg* src, int x0, int y0) {
    __m128i r[16];
    for (int k = 0; k < 16; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(src, y0 + k) + x0));
    // By bytes: columns 0-7 and 8-15 of row pairs.
    __m128i lo[8], hi[8];
    for (int p = 0; p < 8; ++p) {
        lo[p] = _mm_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
    }
    // By words: g[c][q] holds columns 4 c .. 4 c + 3 of rows 4 q .. 4 q + 3.
    __m128i g[4][4];
    for (int q = 0; q < 4; ++q) {
        g[0][q] = _mm_unpacklo_epi16(lo[2 * q], lo[2 * q + 1]);
        g[1][q] = _mm_unpackhi_epi16(lo[2 * q], lo[2 * q + 1]);
        g[2][q] = _mm_unpacklo_epi16(hi[2 * q], hi[2 * q + 1]);
        g[3][q] = _mm_unpackhi_epi16(hi[2 * q], hi[2 * q + 1]);
    }
    for (int c = 0; c < 4; ++c) {
        // By double words: columns 4 c, 4 c + 1 (pairs[0]) and 4 c + 2, 4 c + 3 (pairs[1]) of
        // rows 0-7 and 8-15; by quad words each column whole.
        const __m128i top0 = _mm_unpacklo_epi32(g[c][0], g[c][1]), top1 = _mm_unpackhi_epi32(g[c][0], g[c][1]);
        const __m128i low0 = _mm_unpacklo_epi32(g[c][2], g[c][3]), low1 = _mm_unpackhi_epi32(g[c][2], g[c][3]);
        const __m128i column[4] = {_mm_unpacklo_epi64(top0, low0), _mm_unpackhi_epi64(top0, low0),
                                   _mm_unpacklo_epi64(top1, low1), _mm_unpackhi_epi64(top1, low1)};
        for (int j = 0; j < 4; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row(dst, x0 + 4 * c + j) + y0), column[j]);
    }
}

}  // namespace

void transposeBytesSse2(const MinImg* dst, const MinImg* src) {
    const int w = src->width, h = src->height;
    int y0 = 0;
    for (; y0 + 16 <= h; y0 += 16) {
        int x0 = 0;
        for (; x0 + 16 <= w; x0 += 16) transposeSixteen(dst, src, x0, y0);
        for (; x0 < w; ++x0)
            for (int k = 0; k < 16; ++k) row(dst, x0)[y0 + k] = row(src, y0 + k)[x0];
    }
    for (; y0 + 8 <= h; y0 += 8) {
        int x0 = 0;
        for (; x0 + 8 <= w; x0 += 8) {
            __m128i r[8];
            for (int k = 0; k < 8; ++k) r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row(src, y0 + k) + x0));
            const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
            const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                                  _mm_unpackhi_epi32(u1, u3)};
            for (int j = 0; j < 4; ++j) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row(dst, x0 + 2 * j) + y0), v[j]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row(dst, x0 + 2 * j + 1) + y0),
                                 _mm_unpackhi_epi64(v[j], v[j]));
            }
        }
        for (; x0 < w; ++x0)
            for (int k = 0; k < 8; ++k) row(dst, x0)[y0 + k] = row(src, y0 + k)[x0];
    }
    for (; y0 < h; ++y0)
        for (int x = 0; x < w; ++x) row(dst, x)[y0] = row(src, y0)[x];
}

}  // namespace minimg_vector
#endif
