// Four samples of a side at a time, the same operations in the same order as the scalar ones.
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace nq::refinder::evidence {
namespace {

using plane::P;

// GreyImage::sample at four points, with the same operations in the same order. Points outside
// the image give some value from inside it.
QV_TARGET_AVX2 __m256d SampleFourAvx2(const GreyImage& grey, __m256d x, __m256d y) {
    const __m128i zero = _mm_setzero_si128();
    // The left column stops at width - 2 so that a right neighbour exists: at width 640, x = 639
    // gives column 638 and fx = 1, all weight on column 639. The max comes last, so an image one
    // pixel wide gets column 0, not -1.
    const __m128i x0 = _mm_max_epi32(zero, _mm_min_epi32(_mm256_cvttpd_epi32(x), _mm_set1_epi32(grey.width - 2)));
    const __m128i y0 = _mm_max_epi32(zero, _mm_min_epi32(_mm256_cvttpd_epi32(y), _mm_set1_epi32(grey.height - 2)));
    const __m128i one = _mm_set1_epi32(1);
    // 1, or 0 in an image one pixel wide, where both columns are then the same.
    const __m128i dx = _mm_sub_epi32(_mm_min_epi32(_mm_add_epi32(x0, one), _mm_set1_epi32(grey.width - 1)), x0);
    const __m128i y1 = _mm_min_epi32(_mm_add_epi32(y0, one), _mm_set1_epi32(grey.height - 1));
    const __m128i w = _mm_set1_epi32(grey.width);
    alignas(16) int32_t top[4], bottom[4], step[4];
    // Row-major indices with rows exactly `width` bytes apart; the products are 32-bit, so the
    // pixel count has to fit an int.
    _mm_store_si128(reinterpret_cast<__m128i*>(top), _mm_add_epi32(_mm_mullo_epi32(y0, w), x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom), _mm_add_epi32(_mm_mullo_epi32(y1, w), x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(step), dx);
    const uint8_t* px = grey.pixels.data();
    // Pixels are loaded byte by byte: AVX2 gathers read at least 32 bits, which would run past the
    // buffer at the last pixel.
    const __m256d p00 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[top[0]], px[top[1]], px[top[2]], px[top[3]]));
    const __m256d p10 = _mm256_cvtepi32_pd(
        _mm_setr_epi32(px[top[0] + step[0]], px[top[1] + step[1]], px[top[2] + step[2]], px[top[3] + step[3]]));
    const __m256d p01 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[bottom[0]], px[bottom[1]], px[bottom[2]], px[bottom[3]]));
    const __m256d p11 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[bottom[0] + step[0]], px[bottom[1] + step[1]],
                                                          px[bottom[2] + step[2]], px[bottom[3] + step[3]]));
    const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0));
    const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
    const __m256d ones = _mm256_set1_pd(1);
    const __m256d gx = _mm256_sub_pd(ones, fx), gy = _mm256_sub_pd(ones, fy);
    // Blend along x in each row, then along y. With 10 and 30 above, 30 and 50 below, fx = 0.25
    // and fy = 0.5: t = 15, b = 35, result 25. A fused multiply-add would round once instead of
    // twice and could change the last bits.
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(p00, gx), _mm256_mul_pd(p10, fx));
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(p01, gx), _mm256_mul_pd(p11, fx));
    return _mm256_add_pd(_mm256_mul_pd(t, gy), _mm256_mul_pd(b, fy));
}

// GreyImage::inside at four points.
QV_TARGET_AVX2 __m256d InsideFourAvx2(const GreyImage& grey, __m256d x, __m256d y) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d right = _mm256_set1_pd(grey.width - 1), bottom = _mm256_set1_pd(grey.height - 1);
    // Both borders count as inside. The compares are ordered, so a NaN coordinate is outside. Each
    // lane comes out as all ones or all zeros, usable as a bit mask.
    return _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                         _mm256_and_pd(_mm256_cmp_pd(x, right, _CMP_LE_OQ), _mm256_cmp_pd(y, bottom, _CMP_LE_OQ)));
}

}  // namespace

// The loop below has no remainder pass: with 18 samples, its last block would touch entries 16 to
// 19.
static_assert(kSideSamples % 4 == 0, "the side's samples are taken four at a time");

void SampleSideAvx2(const GreyImage& grey, P a, P b, P inward, double inside, SideSamples& out) {
    const __m256d ax = _mm256_set1_pd(a.x), ay = _mm256_set1_pd(a.y);
    const __m256d dx = _mm256_set1_pd(b.x - a.x), dy = _mm256_set1_pd(b.y - a.y);
    const __m256d ix = _mm256_set1_pd(inward.x * inside), iy = _mm256_set1_pd(inward.y * inside);
    const __m256d ox = _mm256_set1_pd(inward.x * kOutsideOffset), oy = _mm256_set1_pd(inward.y * kOutsideOffset);
    for (int i = 0; i < kSideSamples; i += 4) {
        const __m256d t = _mm256_loadu_pd(kShares.t + i);
        const __m256d px = _mm256_add_pd(ax, _mm256_mul_pd(dx, t)), py = _mm256_add_pd(ay, _mm256_mul_pd(dy, t));
        const __m256d inx = _mm256_add_pd(px, ix), iny = _mm256_add_pd(py, iy);
        const __m256d outx = _mm256_sub_pd(px, ox), outy = _mm256_sub_pd(py, oy);
        // Bit k stands for sample i + k and needs both of its points inside: 5 (binary 0101)
        // passes samples i and i + 2.
        const int ok =
            _mm256_movemask_pd(_mm256_and_pd(InsideFourAvx2(grey, outx, outy), InsideFourAvx2(grey, inx, iny)));
        for (int k = 0; k < 4; ++k) out.ok[i + k] = (ok >> k) & 1;
        // Also keeps an image without pixels from being read, as no point is inside one.
        if (ok == 0) continue;
        // All four lanes are stored once one passes, so entries whose ok is false may be
        // overwritten with meaningless values.
        _mm256_storeu_pd(out.inner + i, SampleFourAvx2(grey, inx, iny));
        _mm256_storeu_pd(out.outer + i, SampleFourAvx2(grey, outx, outy));
    }
}

void SampleAcrossAvx2(const GreyImage& grey, P c, P n, const double* ts, int count, double* across, char* in) {
    const __m256d cx = _mm256_set1_pd(c.x), cy = _mm256_set1_pd(c.y);
    const __m256d nx = _mm256_set1_pd(n.x), ny = _mm256_set1_pd(n.y);
    int m = 0;
    // Whole blocks only: a count of 10 takes blocks at 0 and 4 and leaves 8 and 9 to the loop
    // below.
    for (; m + 4 <= count; m += 4) {
        const __m256d t = _mm256_loadu_pd(ts + m);
        const __m256d x = _mm256_add_pd(cx, _mm256_mul_pd(nx, t)), y = _mm256_add_pd(cy, _mm256_mul_pd(ny, t));
        const __m256d inside = InsideFourAvx2(grey, x, y);
        const int ok = _mm256_movemask_pd(inside);
        for (int k = 0; k < 4; ++k) in[m + k] = static_cast<char>((ok >> k) & 1);
        // The mask keeps the bits of inside lanes and turns the others into 0, as the scalar loop
        // does.
        _mm256_storeu_pd(across + m, ok == 0 ? _mm256_setzero_pd() : _mm256_and_pd(inside, SampleFourAvx2(grey, x, y)));
    }
    // One at a time, since loading four here would read past the end of ts and write past across.
    for (; m < count; ++m) {
        const double x = c.x + n.x * ts[m], y = c.y + n.y * ts[m];
        in[m] = grey.inside(x, y);
        across[m] = in[m] ? grey.sample(x, y) : 0;
    }
}

}  // namespace nq::refinder::evidence
#endif
