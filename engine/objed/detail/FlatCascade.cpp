#include "engine/objed/detail/FlatCascade.h"

#include <libdivide.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/objed/AdditiveClassifier.h"
#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Haar2StumpClassifier.h"
#include "engine/objed/Haar3StumpClassifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/ChunkRunner.h"
#include "engine/objed/detail/HaarSupport.h"
#include "platform/minimg/MinImg.h"

namespace objed::detail {
namespace {

// Windows below this many are not worth handing to other workers.
constexpr size_t kParallelWindows = 4096;
// Windows below this many are not worth splitting the integral's rows for.
constexpr size_t kSplitWindows = 64;

template <class Haar, int N>
bool addStump(const Haar& haar, FlatCascade::Stump& out) {
    const uint32_t threshold = static_cast<uint32_t>(haar.payload().threshold);
    for (int i = 0; i < N; ++i) out.rects[i] = haar.rect(i);
    out.pass = haar.payload().values[0];
    out.fail = haar.payload().values[1];
    if (haar.normalized()) {
        out.kind = N == 2 ? FlatCascade::Sums2 : FlatCascade::Sums3;
        out.threshold = threshold;
        return true;
    }
    for (int i = 0; i < N; ++i) {
        const uint32_t area = haar.divider(i).area();
        if (area < 2) return false;  // outside the branch-free divider's range
        const libdivide::libdivide_u32_branchfree_t d = libdivide::libdivide_u32_branchfree_gen(area);
        out.magic[i] = d.magic;
        out.shift[i] = d.more;
    }
    out.kind = N == 2 ? FlatCascade::Means2 : FlatCascade::Means3;
    // The mean test (m0 - m1 [+ m2] + 255) / N > threshold as the stump writes it.
    out.threshold = static_cast<uint32_t>(N) * threshold - 255u;
    return true;
}

// A deviation test: m0 - m1 (two rectangles) or m0 - 2 m1 + m2 (three), exact means, against the
// threshold in window deviations.
template <class Haar, int N>
bool addDeviationStump(const Haar& haar, FlatCascade::Stump& out) {
    if (haar.normalized()) return false;
    for (int i = 0; i < N; ++i) {
        out.rects[i] = haar.rect(i);
        const uint32_t area = haar.divider(i).area();
        if (area == 0) return false;
        out.inverse[i] = 1.f / static_cast<float>(area);
    }
    out.kind = N == 2 ? FlatCascade::Deviation2 : FlatCascade::Deviation3;
    out.deviations = static_cast<float>(haar.payload().threshold) / static_cast<float>(kDeviationThresholdUnits);
    out.pass = haar.payload().values[0];
    out.fail = haar.payload().values[1];
    return true;
}

// One stump with its corner offsets (bytes from the window centre's integral entry) for the
// integral image of the current call.
struct BoundStump {
    int32_t corner[3][4];  // top-left, top-right, bottom-left, bottom-right
    uint32_t magic[3];
    uint8_t shift[3];
    FlatCascade::Kind kind;
    uint32_t threshold;
    float values[2];  // when the test fails, when it holds
    float inverse[3];
    float deviations;
};

inline uint32_t load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The rectangle sum in wrapping 32-bit arithmetic, as rectSum forms it.
inline uint32_t sumAt(const uint8_t* p, const int32_t* c) {
    return load(p + c[3]) - load(p + c[1]) - load(p + c[2]) + load(p + c[0]);
}

inline uint32_t divide(uint32_t n, uint32_t magic, uint8_t shift) {
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(magic) * n) >> 32);
    return (((n - q) >> 1) + q) >> shift;
}

// The stump's value, as Haar2StumpClassifier::value and Haar3StumpClassifier::value compute it
// with unsigned arithmetic; deviation tests against `deviation`, the window's.
inline float valueAt(const BoundStump& b, const uint8_t* p, float deviation) {
    const uint32_t s0 = sumAt(p, b.corner[0]);
    const uint32_t s1 = sumAt(p, b.corner[1]);
    bool holds;
    switch (b.kind) {
        case FlatCascade::Deviation2:
            holds = !(static_cast<float>(s0) * b.inverse[0] - static_cast<float>(s1) * b.inverse[1] <
                      b.deviations * deviation);
            break;
        case FlatCascade::Deviation3: {
            const float m1 = static_cast<float>(s1) * b.inverse[1];
            const float v = static_cast<float>(s0) * b.inverse[0] - m1 - m1 +
                            static_cast<float>(sumAt(p, b.corner[2])) * b.inverse[2];
            holds = !(v < b.deviations * deviation);
            break;
        }
        case FlatCascade::Means2:
            holds = static_cast<int32_t>(divide(s0, b.magic[0], b.shift[0]) - divide(s1, b.magic[1], b.shift[1])) >
                    static_cast<int32_t>(b.threshold);
            break;
        case FlatCascade::Means3: {
            const uint32_t s2 = sumAt(p, b.corner[2]);
            holds = static_cast<int32_t>(divide(s0, b.magic[0], b.shift[0]) - divide(s1, b.magic[1], b.shift[1]) +
                                         divide(s2, b.magic[2], b.shift[2])) > static_cast<int32_t>(b.threshold);
            break;
        }
        case FlatCascade::Sums2:
            holds = 255u * s0 > b.threshold * (s0 + s1 + 1u);
            break;
        case FlatCascade::Sums3:
        default: {
            const uint32_t s2 = sumAt(p, b.corner[2]);
            holds = 255u * (s0 + s2) > b.threshold * (s0 + s1 + s2 + 1u);
            break;
        }
    }
    // An indexed load: whether a test holds follows the pixels and would mislead a branch.
    return b.values[holds ? 1 : 0];
}

// The window's grey deviation over the rectangle of sum S and square sum Q of N pixels: the root
// of N Q - S^2 over N, or 1 / N for a flat window.
inline float windowDeviation(uint32_t S, uint32_t Q, uint32_t N) {
    const int64_t n = N;
    const int64_t spread = n * static_cast<int64_t>(Q) - static_cast<int64_t>(S) * static_cast<int64_t>(S);
    const double root = spread > 0 ? std::sqrt(static_cast<double>(spread)) : 1.0;
    return static_cast<float>(root / static_cast<double>(n));
}

// Corner offsets of `q` from a window centre's entry in an integral image of row stride `stride`;
// false when one leaves 32-bit offsets.
bool cornerOffsets(const Rect<int>& q, std::ptrdiff_t stride, int32_t* out) {
    const int64_t top = static_cast<int64_t>(q.y) * stride, bottom = top + int64_t{q.height} * stride;
    const int64_t left = int64_t{q.x} * 4, right = left + int64_t{q.width} * 4;
    const int64_t corner[4] = {top + left, top + right, bottom + left, bottom + right};
    for (int k = 0; k < 4; ++k) {
        if (corner[k] < std::numeric_limits<int32_t>::min() || corner[k] > std::numeric_limits<int32_t>::max())
            return false;
        out[k] = static_cast<int32_t>(corner[k]);
    }
    return true;
}

// Integral rows split into their even entries followed, half a row on, by their odd ones: the
// entries of eight windows two pixels apart then lie side by side. The split rows' stride (bytes)
// for an integral of row stride `stride`, and where their odd half begins.
std::ptrdiff_t splitStride(std::ptrdiff_t stride) { return (stride + 7) / 8 * 8; }
std::ptrdiff_t oddHalf(std::ptrdiff_t splitStride) { return splitStride / 2; }

// The split rows' window entry for the centre (x, y): the one of x / 2 in the even half.
inline std::ptrdiff_t splitCentre(int x, int y, std::ptrdiff_t splitStride) {
    return static_cast<std::ptrdiff_t>(y) * splitStride + static_cast<std::ptrdiff_t>(x >> 1) * 4;
}

// cornerOffsets for the split rows of stride `stride`, from the entry of a centre whose x has
// parity `parity`.
bool splitCornerOffsets(const Rect<int>& q, std::ptrdiff_t stride, int parity, int32_t* out) {
    const int64_t xs[4] = {q.x, int64_t{q.x} + q.width, q.x, int64_t{q.x} + q.width};
    const int64_t ys[4] = {q.y, q.y, int64_t{q.y} + q.height, int64_t{q.y} + q.height};
    for (int k = 0; k < 4; ++k) {
        const int64_t entry = parity + xs[k];  // from the centre's pair of entries
        const int64_t corner = ys[k] * stride + ((entry & 1) ? oddHalf(stride) : 0) + (entry >> 1) * 4;
        if (corner < std::numeric_limits<int32_t>::min() || corner > std::numeric_limits<int32_t>::max()) return false;
        out[k] = static_cast<int32_t>(corner);
    }
    return true;
}

// What deviation tests read beside the stumps: the squared integral, the rectangle's corner offsets
// in both integral images and its area.
struct DeviationWindow {
    IntegralView squares;
    int32_t sumCorners[4];
    int32_t squareCorners[4];
    uint32_t area;

    const uint8_t* squaresAt(const ObjectCandidate& c) const {
        return squares.row0 + static_cast<std::ptrdiff_t>(c.y) * squares.stride + static_cast<std::ptrdiff_t>(c.x) * 4;
    }
    float at(const ObjectCandidate& c, const uint8_t* p) const {
        return windowDeviation(sumAt(p, sumCorners), sumAt(squaresAt(c), squareCorners), area);
    }
};

// The split rows of the current call: the integral's, with the stumps' corner offsets there for
// centres of even and of odd x, and for deviation tests the squared integral's with the
// rectangle's corners in both.
struct SplitView {
    const uint8_t* sums = nullptr;
    std::ptrdiff_t sumsStride = 0;
    const BoundStump* flat[2] = {nullptr, nullptr};
    const uint8_t* squares = nullptr;
    std::ptrdiff_t squaresStride = 0;
    int32_t sumCorners[2][4] = {};
    int32_t squareCorners[2][4] = {};
    // Eight lanes' deviations at once: exact while the rectangle's sums stay below 2^50 (area up to 2^16).
    bool deviationEight = false;
};

// Runs the window from stage `stage` on and leaves its score, stage and active flag as the staged
// walk does.
inline void runStages(ObjectCandidate& c, const uint8_t* p, const BoundStump* flat, const uint32_t* stageEnds,
                      uint32_t stage, uint32_t lastStage, float deviation = 0.f) {
    const BoundStump* b = flat + (stage == 0 ? 0 : stageEnds[stage - 1]);
    for (;; ++stage) {
        const BoundStump* const e = flat + stageEnds[stage];
        // The first stump sets the stage's score, the others add to it, in order.
        float score = 0.f;
        if (b != e) {
            score = valueAt(*b, p, deviation);
            for (++b; b != e; ++b) score = score + valueAt(*b, p, deviation);
        }
        if (stage == lastStage) {
            c.score = score;
            c.stage = static_cast<int32_t>(stage);
            c.active = true;
            return;
        }
        if (score <= 0) {
            c.score = score;
            c.stage = static_cast<int32_t>(stage);
            return;
        }
    }
}

#if defined(__SSE2__)
// Four lanes of 32-bit integral entries at the corner offset `o` from the four windows' centres:
// one load for a row of adjacent windows, two for windows two pixels apart, else one per lane.
enum class Lanes { Adjacent, EveryOther, Apart };

template <Lanes L>
inline __m128i cornerFour(const uint8_t* const* p, int32_t o) {
    if constexpr (L == Lanes::Adjacent) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + o));
    } else if constexpr (L == Lanes::EveryOther) {
        // Entries 0..3 and 3..6 from the first window's: lanes are entries 0, 2, 4, 6.
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + o)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + o + 12)));
        return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)));
    } else {
        return _mm_setr_epi32(static_cast<int>(load(p[0] + o)), static_cast<int>(load(p[1] + o)),
                              static_cast<int>(load(p[2] + o)), static_cast<int>(load(p[3] + o)));
    }
}

template <Lanes L>
inline __m128i sumFour(const uint8_t* const* p, const int32_t* c) {
    return _mm_add_epi32(
        _mm_sub_epi32(_mm_sub_epi32(cornerFour<L>(p, c[3]), cornerFour<L>(p, c[1])), cornerFour<L>(p, c[2])),
        cornerFour<L>(p, c[0]));
}

// divide() in each lane.
inline __m128i divideFour(__m128i n, uint32_t magic, uint8_t shift) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(magic));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, m), 32);
    const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), _mm_set_epi32(-1, 0, -1, 0));
    const __m128i q = _mm_or_si128(even, odd);
    const __m128i t = _mm_add_epi32(_mm_srli_epi32(_mm_sub_epi32(n, q), 1), q);
    return _mm_srl_epi32(t, _mm_cvtsi32_si128(shift));
}

template <Lanes L>
inline __m128 valueFour(const BoundStump& b, const uint8_t* const* p) {
    __m128i d = _mm_sub_epi32(divideFour(sumFour<L>(p, b.corner[0]), b.magic[0], b.shift[0]),
                              divideFour(sumFour<L>(p, b.corner[1]), b.magic[1], b.shift[1]));
    if (b.kind == FlatCascade::Means3)
        d = _mm_add_epi32(d, divideFour(sumFour<L>(p, b.corner[2]), b.magic[2], b.shift[2]));
    const __m128 holds = _mm_castsi128_ps(_mm_cmpgt_epi32(d, _mm_set1_epi32(static_cast<int32_t>(b.threshold))));
    return _mm_or_ps(_mm_and_ps(holds, _mm_set1_ps(b.values[1])), _mm_andnot_ps(holds, _mm_set1_ps(b.values[0])));
}

template <Lanes L>
inline void stageFour(const BoundStump* b, const BoundStump* e, const uint8_t* const* p, float* scores) {
    __m128 score = valueFour<L>(*b, p);
    for (++b; b != e; ++b) score = _mm_add_ps(score, valueFour<L>(*b, p));
    _mm_storeu_ps(scores, score);
}

// Lanes stay together through a stage while this many of the four windows are still in.
constexpr int kMinLanes = 2;

// Four windows through the stages while their stumps are mean tests and enough of them are in;
// the rest go on one by one.
// Ends the windows of a group whose stage score is not positive (or that passed the last stage)
// with that score and stage; returns how many are still in.
template <int N>
int retireLanes(ObjectCandidate* c, bool* in, const float* scores, uint32_t stage, uint32_t lastStage) {
    int still = 0;
    for (int k = 0; k < N; ++k) {
        if (!in[k]) continue;
        if (stage == lastStage || scores[k] <= 0) {
            c[k].score = scores[k];
            c[k].stage = static_cast<int32_t>(stage);
            if (stage == lastStage) c[k].active = true;
            in[k] = false;
        } else {
            ++still;
        }
    }
    return still;
}

template <Lanes L>
void runFour(ObjectCandidate* c, const uint8_t* const* p, const BoundStump* flat, const uint32_t* stageEnds,
             const bool* fourWide, uint32_t lastStage) {
    bool in[4] = {true, true, true, true};
    uint32_t stage = 0;
    for (; fourWide[stage]; ++stage) {
        float scores[4];
        stageFour<L>(flat + (stage == 0 ? 0 : stageEnds[stage - 1]), flat + stageEnds[stage], p, scores);
        if (retireLanes<4>(c, in, scores, stage, lastStage) < kMinLanes) {
            ++stage;
            break;
        }
    }
    for (int k = 0; k < 4; ++k)
        if (in[k]) runStages(c[k], p[k], flat, stageEnds, stage, lastStage);
}

inline void runGroup(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat, const uint32_t* stageEnds,
                     const bool* fourWide, uint32_t lastStage) {
    const uint8_t* p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = I.row0 + static_cast<std::ptrdiff_t>(c[k].y) * I.stride + static_cast<std::ptrdiff_t>(c[k].x) * 4;
    const bool row = c[1].y == c[0].y && c[2].y == c[0].y && c[3].y == c[0].y;
    const int step = c[1].x - c[0].x;
    if (row && (step == 1 || step == 2) && c[2].x - c[1].x == step && c[3].x - c[2].x == step) {
        if (step == 1)
            runFour<Lanes::Adjacent>(c, p, flat, stageEnds, fourWide, lastStage);
        else
            runFour<Lanes::EveryOther>(c, p, flat, stageEnds, fourWide, lastStage);
    } else {
        runFour<Lanes::Apart>(c, p, flat, stageEnds, fourWide, lastStage);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define OBJED_FLAT_AVX2 1
// The same for eight windows in 256-bit registers, on processors that have AVX2.
#define OBJED_AVX2 __attribute__((target("avx2")))

template <Lanes L>
OBJED_AVX2 inline __m256i cornerEight(const uint8_t* const* p, int32_t o) {
    if constexpr (L == Lanes::Adjacent) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o));
    } else if constexpr (L == Lanes::EveryOther) {
        // Entries 0..7 and 7..14 from the first window's: lanes are entries 0, 2, ..., 14.
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o + 28));
        const __m256i lo = _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
        const __m256i hi = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 0, 0, 0, 1, 3, 5, 7));
        return _mm256_blend_epi32(lo, hi, 0xF0);
    } else {
        return _mm256_setr_epi32(static_cast<int>(load(p[0] + o)), static_cast<int>(load(p[1] + o)),
                                 static_cast<int>(load(p[2] + o)), static_cast<int>(load(p[3] + o)),
                                 static_cast<int>(load(p[4] + o)), static_cast<int>(load(p[5] + o)),
                                 static_cast<int>(load(p[6] + o)), static_cast<int>(load(p[7] + o)));
    }
}

template <Lanes L>
OBJED_AVX2 inline __m256i sumEight(const uint8_t* const* p, const int32_t* c) {
    return _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(cornerEight<L>(p, c[3]), cornerEight<L>(p, c[1])), cornerEight<L>(p, c[2])),
        cornerEight<L>(p, c[0]));
}

OBJED_AVX2 inline __m256i divideEight(__m256i n, uint32_t magic, uint8_t shift) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(magic));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
    const __m256i odd =
        _mm256_and_si256(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    const __m256i q = _mm256_or_si256(even, odd);
    const __m256i t = _mm256_add_epi32(_mm256_srli_epi32(_mm256_sub_epi32(n, q), 1), q);
    return _mm256_srl_epi32(t, _mm_cvtsi32_si128(shift));
}

template <Lanes L>
OBJED_AVX2 inline __m256 valueEight(const BoundStump& b, const uint8_t* const* p, __m256 deviation) {
    if (b.kind == FlatCascade::Deviation2 || b.kind == FlatCascade::Deviation3) {
        const __m256 m0 = _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[0])), _mm256_set1_ps(b.inverse[0]));
        const __m256 m1 = _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[1])), _mm256_set1_ps(b.inverse[1]));
        __m256 v = _mm256_sub_ps(m0, m1);
        if (b.kind == FlatCascade::Deviation3)
            v = _mm256_add_ps(_mm256_sub_ps(v, m1), _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[2])),
                                                                  _mm256_set1_ps(b.inverse[2])));
        // !(v < t), as the scalar test.
        const __m256 holds = _mm256_cmp_ps(v, _mm256_mul_ps(_mm256_set1_ps(b.deviations), deviation), _CMP_NLT_UQ);
        return _mm256_blendv_ps(_mm256_set1_ps(b.values[0]), _mm256_set1_ps(b.values[1]), holds);
    }
    __m256i d = _mm256_sub_epi32(divideEight(sumEight<L>(p, b.corner[0]), b.magic[0], b.shift[0]),
                                 divideEight(sumEight<L>(p, b.corner[1]), b.magic[1], b.shift[1]));
    if (b.kind == FlatCascade::Means3)
        d = _mm256_add_epi32(d, divideEight(sumEight<L>(p, b.corner[2]), b.magic[2], b.shift[2]));
    const __m256 holds =
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(static_cast<int32_t>(b.threshold))));
    return _mm256_blendv_ps(_mm256_set1_ps(b.values[0]), _mm256_set1_ps(b.values[1]), holds);
}

// Eight lanes stay together while this many windows are in: while any is (measured on the face
// cascade over rows two pixels apart, 2 and more cost 10 % more).
constexpr int kMinLanesEight = 1;

// windowDeviation of four lanes' sums S and square sums Q over `area` pixels (at most 2^16, so that
// every product is an integer below 2^50 and each step rounds as the scalar one).
OBJED_AVX2 inline __m128 deviationFour(__m128i S, __m128i Q, uint32_t area) {
    const __m256i n = _mm256_set1_epi64x(area);
    // 2^52 + 2^51: added to it, an integer below 2^51 fills the mantissa's low bits.
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i s = _mm256_cvtepu32_epi64(S), q = _mm256_cvtepu32_epi64(Q);
    const __m256i spread = _mm256_sub_epi64(_mm256_mul_epu32(n, q), _mm256_mul_epu32(s, s));
    const __m256d value =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(spread, _mm256_castpd_si256(magic))), magic);
    const __m256d positive = _mm256_castsi256_pd(_mm256_cmpgt_epi64(spread, _mm256_setzero_si256()));
    const __m256d root = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(value), positive);
    return _mm256_cvtpd_ps(_mm256_div_pd(root, _mm256_set1_pd(static_cast<double>(area))));
}

OBJED_AVX2 inline void deviationEight(__m256i S, __m256i Q, uint32_t area, float* out) {
    _mm_storeu_ps(out, deviationFour(_mm256_castsi256_si128(S), _mm256_castsi256_si128(Q), area));
    _mm_storeu_ps(out + 4, deviationFour(_mm256_extracti128_si256(S, 1), _mm256_extracti128_si256(Q, 1), area));
}

// Ends the lanes of `live` that stop after `stage` (scoring 0 or less, NaN going on; all of them
// after the last stage) with that score and stage.
OBJED_AVX2 inline void retireEight(ObjectCandidate* c, unsigned& live, __m256 score, uint32_t stage,
                                   uint32_t lastStage) {
    const unsigned stop =
        stage == lastStage
            ? live
            : live & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(score, _mm256_setzero_ps(), _CMP_LE_OQ)));
    if (stop == 0) return;
    float scores[8];
    _mm256_storeu_ps(scores, score);
    for (unsigned m = stop; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        c[k].score = scores[k];
        c[k].stage = static_cast<int32_t>(stage);
        if (stage == lastStage) c[k].active = true;
    }
    live &= ~stop;
}

// Eight windows through the stages from `stage` on while they are wide stages and enough of them
// are in (`live`, a bit per lane: the stops follow the pixels and would mislead a branch per lane):
// the vector lanes read the entries at `vp` with the offsets of `vflat`, the windows going on alone
// those at `p` with `flat`.
template <Lanes L>
OBJED_AVX2 void runEight(ObjectCandidate* c, const uint8_t* const* p, const BoundStump* flat, const uint8_t* const* vp,
                         const BoundStump* vflat, const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                         const float* deviations, uint32_t stage = 0, unsigned live = 0xFFu) {
    if (live == 0) return;
    const __m256 deviation = _mm256_loadu_ps(deviations);
    for (; fourWide[stage]; ++stage) {
        const BoundStump* b = vflat + (stage == 0 ? 0 : stageEnds[stage - 1]);
        const BoundStump* const e = vflat + stageEnds[stage];
        __m256 score = valueEight<L>(*b, vp, deviation);
        for (++b; b != e; ++b) score = _mm256_add_ps(score, valueEight<L>(*b, vp, deviation));
        retireEight(c, live, score, stage, lastStage);
        if (__builtin_popcount(live) < kMinLanesEight) {
            ++stage;
            break;
        }
    }
    for (unsigned m = live; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        runStages(c[k], p[k], flat, stageEnds, stage, lastStage, deviations[k]);
    }
}

// The rectangle sums of two groups of eight windows side by side in split rows (the second's
// entries 32 bytes on): each corner offset read once for both.
OBJED_AVX2 inline void sumPair(const uint8_t* s, const int32_t* c, __m256i& a, __m256i& b) {
    const auto at = [s](int32_t o) { return reinterpret_cast<const __m256i*>(s + o); };
    const int32_t o0 = c[0], o1 = c[1], o2 = c[2], o3 = c[3];
    a = _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_loadu_si256(at(o3)), _mm256_loadu_si256(at(o1))),
                                          _mm256_loadu_si256(at(o2))),
                         _mm256_loadu_si256(at(o0)));
    b = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(_mm256_loadu_si256(at(o3 + 32)), _mm256_loadu_si256(at(o1 + 32))),
                         _mm256_loadu_si256(at(o2 + 32))),
        _mm256_loadu_si256(at(o0 + 32)));
}

// valueEight for both groups, each stump's constants read once.
OBJED_AVX2 inline void valuePair(const BoundStump& b, const uint8_t* s, __m256 deviation0, __m256 deviation1,
                                 __m256& value0, __m256& value1) {
    const __m256 fail = _mm256_set1_ps(b.values[0]), pass = _mm256_set1_ps(b.values[1]);
    __m256i s00, s01, s10, s11;
    sumPair(s, b.corner[0], s00, s01);
    sumPair(s, b.corner[1], s10, s11);
    if (b.kind == FlatCascade::Deviation2 || b.kind == FlatCascade::Deviation3) {
        const __m256 i0 = _mm256_set1_ps(b.inverse[0]), i1 = _mm256_set1_ps(b.inverse[1]);
        const __m256 m00 = _mm256_mul_ps(_mm256_cvtepi32_ps(s00), i0), m01 = _mm256_mul_ps(_mm256_cvtepi32_ps(s01), i0);
        const __m256 m10 = _mm256_mul_ps(_mm256_cvtepi32_ps(s10), i1), m11 = _mm256_mul_ps(_mm256_cvtepi32_ps(s11), i1);
        __m256 v0 = _mm256_sub_ps(m00, m10), v1 = _mm256_sub_ps(m01, m11);
        if (b.kind == FlatCascade::Deviation3) {
            __m256i s20, s21;
            sumPair(s, b.corner[2], s20, s21);
            const __m256 i2 = _mm256_set1_ps(b.inverse[2]);
            v0 = _mm256_add_ps(_mm256_sub_ps(v0, m10), _mm256_mul_ps(_mm256_cvtepi32_ps(s20), i2));
            v1 = _mm256_add_ps(_mm256_sub_ps(v1, m11), _mm256_mul_ps(_mm256_cvtepi32_ps(s21), i2));
        }
        const __m256 t = _mm256_set1_ps(b.deviations);
        value0 = _mm256_blendv_ps(fail, pass, _mm256_cmp_ps(v0, _mm256_mul_ps(t, deviation0), _CMP_NLT_UQ));
        value1 = _mm256_blendv_ps(fail, pass, _mm256_cmp_ps(v1, _mm256_mul_ps(t, deviation1), _CMP_NLT_UQ));
        return;
    }
    __m256i d0 = _mm256_sub_epi32(divideEight(s00, b.magic[0], b.shift[0]), divideEight(s10, b.magic[1], b.shift[1]));
    __m256i d1 = _mm256_sub_epi32(divideEight(s01, b.magic[0], b.shift[0]), divideEight(s11, b.magic[1], b.shift[1]));
    if (b.kind == FlatCascade::Means3) {
        __m256i s20, s21;
        sumPair(s, b.corner[2], s20, s21);
        d0 = _mm256_add_epi32(d0, divideEight(s20, b.magic[2], b.shift[2]));
        d1 = _mm256_add_epi32(d1, divideEight(s21, b.magic[2], b.shift[2]));
    }
    const __m256i threshold = _mm256_set1_epi32(static_cast<int32_t>(b.threshold));
    value0 = _mm256_blendv_ps(fail, pass, _mm256_castsi256_ps(_mm256_cmpgt_epi32(d0, threshold)));
    value1 = _mm256_blendv_ps(fail, pass, _mm256_castsi256_ps(_mm256_cmpgt_epi32(d1, threshold)));
}

// Sixteen windows two pixels apart in one row of split rows at `s`: two groups of eight through
// each stump together while both have windows in, then each on its own.
OBJED_AVX2 void runSixteen(ObjectCandidate* c, const uint8_t* const* p, const BoundStump* flat, const uint8_t* s,
                           const BoundStump* vflat, const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                           const float* deviations) {
    unsigned live0 = 0xFFu, live1 = 0xFFu;
    const __m256 deviation0 = _mm256_loadu_ps(deviations), deviation1 = _mm256_loadu_ps(deviations + 8);
    uint32_t stage = 0;
    for (; fourWide[stage]; ++stage) {
        const BoundStump* b = vflat + (stage == 0 ? 0 : stageEnds[stage - 1]);
        const BoundStump* const e = vflat + stageEnds[stage];
        __m256 score0, score1;
        valuePair(*b, s, deviation0, deviation1, score0, score1);
        for (++b; b != e; ++b) {
            __m256 v0, v1;
            valuePair(*b, s, deviation0, deviation1, v0, v1);
            score0 = _mm256_add_ps(score0, v0);
            score1 = _mm256_add_ps(score1, v1);
        }
        retireEight(c, live0, score0, stage, lastStage);
        retireEight(c + 8, live1, score1, stage, lastStage);
        if (__builtin_popcount(live0) < kMinLanesEight || __builtin_popcount(live1) < kMinLanesEight) {
            ++stage;
            break;
        }
    }
    const uint8_t* s0 = s;
    const uint8_t* s1 = s + 32;
    runEight<Lanes::Adjacent>(c, p, flat, &s0, vflat, stageEnds, fourWide, lastStage, deviations, stage, live0);
    runEight<Lanes::Adjacent>(c + 8, p + 8, flat, &s1, vflat, stageEnds, fourWide, lastStage, deviations + 8, stage,
                              live1);
}

OBJED_AVX2 void runGroupEight(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat,
                              const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                              const DeviationWindow* window, const SplitView* split) {
    const uint8_t* p[8];
    for (int k = 0; k < 8; ++k)
        p[k] = I.row0 + static_cast<std::ptrdiff_t>(c[k].y) * I.stride + static_cast<std::ptrdiff_t>(c[k].x) * 4;
    const int step = c[1].x - c[0].x;
    bool row = step == 1 || step == 2;
    for (int k = 1; k < 8 && row; ++k) row = c[k].y == c[0].y && c[k].x - c[k - 1].x == step;
    const bool splitRow = row && step == 2 && split;
    const int parity = c[0].x & 1;
    float deviations[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    if (window && splitRow && split->deviationEight) {
        const uint8_t* s = split->sums + splitCentre(c[0].x, c[0].y, split->sumsStride);
        const uint8_t* q = split->squares + splitCentre(c[0].x, c[0].y, split->squaresStride);
        deviationEight(sumEight<Lanes::Adjacent>(&s, split->sumCorners[parity]),
                       sumEight<Lanes::Adjacent>(&q, split->squareCorners[parity]), window->area, deviations);
    } else if (window) {
        for (int k = 0; k < 8; ++k) deviations[k] = window->at(c[k], p[k]);
    }
    if (splitRow) {
        const uint8_t* s = split->sums + splitCentre(c[0].x, c[0].y, split->sumsStride);
        runEight<Lanes::Adjacent>(c, p, flat, &s, split->flat[parity], stageEnds, fourWide, lastStage, deviations);
    } else if (row && step == 1) {
        runEight<Lanes::Adjacent>(c, p, flat, p, flat, stageEnds, fourWide, lastStage, deviations);
    } else if (row) {
        runEight<Lanes::EveryOther>(c, p, flat, p, flat, stageEnds, fourWide, lastStage, deviations);
    } else {
        runEight<Lanes::Apart>(c, p, flat, p, flat, stageEnds, fourWide, lastStage, deviations);
    }
}

// Sixteen windows two pixels apart in one row, with split rows.
OBJED_AVX2 void runGroupSixteen(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat,
                                const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                                const DeviationWindow* window, const SplitView& split) {
    const uint8_t* p[16];
    for (int k = 0; k < 16; ++k)
        p[k] = I.row0 + static_cast<std::ptrdiff_t>(c[k].y) * I.stride + static_cast<std::ptrdiff_t>(c[k].x) * 4;
    const int parity = c[0].x & 1;
    float deviations[16] = {};
    if (window && split.deviationEight) {
        for (int g = 0; g < 2; ++g) {
            const uint8_t* s = split.sums + splitCentre(c[8 * g].x, c[8 * g].y, split.sumsStride);
            const uint8_t* q = split.squares + splitCentre(c[8 * g].x, c[8 * g].y, split.squaresStride);
            deviationEight(sumEight<Lanes::Adjacent>(&s, split.sumCorners[parity]),
                           sumEight<Lanes::Adjacent>(&q, split.squareCorners[parity]), window->area,
                           deviations + 8 * g);
        }
    } else if (window) {
        for (int k = 0; k < 16; ++k) deviations[k] = window->at(c[k], p[k]);
    }
    runSixteen(c, p, flat, split.sums + splitCentre(c[0].x, c[0].y, split.sumsStride), split.flat[parity], stageEnds,
               fourWide, lastStage, deviations);
}

// Copies the integral's `width` x `height` entries into split rows of stride `stride` at `out`.
OBJED_AVX2 void splitRows(const IntegralView& I, int width, int height, std::ptrdiff_t stride, uint8_t* out) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = I.row0 + static_cast<std::ptrdiff_t>(y) * I.stride;
        uint8_t* even = out + static_cast<std::ptrdiff_t>(y) * stride;
        uint8_t* odd = even + oddHalf(stride);
        int j = 0;
        for (; 2 * j + 16 <= width; j += 8) {
            const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(src + 8 * j));
            const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(src + 8 * j + 32));
            const __m256d evens = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m256d odds = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm256_storeu_pd(reinterpret_cast<double*>(even + 4 * j),
                             _mm256_permute4x64_pd(evens, _MM_SHUFFLE(3, 1, 2, 0)));
            _mm256_storeu_pd(reinterpret_cast<double*>(odd + 4 * j),
                             _mm256_permute4x64_pd(odds, _MM_SHUFFLE(3, 1, 2, 0)));
        }
        for (; 2 * j < width; ++j) {
            std::memcpy(even + 4 * j, src + 8 * j, 4);
            if (2 * j + 1 < width) std::memcpy(odd + 4 * j, src + 8 * j + 4, 4);
        }
    }
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
#endif

}  // namespace

// Taken by one call at a time; a call that finds it taken binds into a buffer of its own. The
// bound stumps depend only on the integral's row stride, which a pool keeps from call to call:
// they are bound again only when it changes.
struct FlatCascade::BoundBuffer {
    std::atomic<bool> busy{false};
    std::ptrdiff_t stride = -1;  // of the integral `stumps` are bound to; -1 before the first
    std::vector<BoundStump> stumps;
    std::ptrdiff_t splitStride = -1;     // of the split rows `split` is bound to
    std::vector<BoundStump> split[2];    // for centres of even and of odd x
    std::vector<uint8_t> sums, squares;  // the split rows of the integral and the squared integral
};

namespace {

// Binds the stumps to integral rows of `stride` bytes; to split rows for centres of x parity
// `parity` when it is 0 or 1. False when an offset leaves 32 bits.
bool bindStumps(const std::vector<FlatCascade::Stump>& stumps, std::ptrdiff_t stride, int parity,
                std::vector<BoundStump>& bound) {
    bound.resize(stumps.size());
    for (size_t i = 0; i < stumps.size(); ++i) {
        const FlatCascade::Stump& s = stumps[i];
        BoundStump& b = bound[i];
        for (int r = 0; r < 3; ++r) {
            if (!(parity < 0 ? cornerOffsets(s.rects[r], stride, b.corner[r])
                             : splitCornerOffsets(s.rects[r], stride, parity, b.corner[r])))
                return false;
            b.magic[r] = s.magic[r];
            b.shift[r] = s.shift[r];
            b.inverse[r] = s.inverse[r];
        }
        b.kind = s.kind;
        b.threshold = s.threshold;
        b.values[0] = s.fail;
        b.values[1] = s.pass;
        b.deviations = s.deviations;
    }
    return true;
}

}  // namespace

void FlatCascade::clear() {
    layout_.reset();
    integral_ = nullptr;
    squares_ = nullptr;
}

bool FlatCascade::build(const ChildList& stages, const Deviation* deviation, size_t firstStage) {
    clear();
    auto layout = std::make_shared<Layout>();
    if (deviation) {
        if (!deviation->squares || deviation->rect.width <= 0 || deviation->rect.height <= 0) return false;
        layout->deviation = true;
        layout->deviationRect = deviation->rect;
    }
    const MinImg* integral = nullptr;
    const auto bindsTo = [&](const MinImg* i, const std::string& preproc) {
        if (!i || (integral && (integral != i || layout->preproc != preproc))) return false;
        integral = i;
        layout->preproc = preproc;
        return true;
    };
    for (size_t i = firstStage; i < stages.size(); ++i) {
        const auto* additive = dynamic_cast<const AdditiveClassifier*>(stages[i].get());
        if (!additive) return false;
        for (const auto& child : additive->children()) {
            Stump s;
            bool ok = false;
            if (const auto* h2 = dynamic_cast<const Haar2StumpClassifier*>(child.get()))
                ok = bindsTo(h2->boundIntegral(), h2->preproc()) &&
                     (deviation ? addDeviationStump<Haar2StumpClassifier, 2>(*h2, s)
                                : addStump<Haar2StumpClassifier, 2>(*h2, s));
            else if (const auto* h3 = dynamic_cast<const Haar3StumpClassifier*>(child.get()))
                ok = bindsTo(h3->boundIntegral(), h3->preproc()) &&
                     (deviation ? addDeviationStump<Haar3StumpClassifier, 3>(*h3, s)
                                : addStump<Haar3StumpClassifier, 3>(*h3, s));
            if (!ok) return false;
            layout->stumps.push_back(s);
        }
        layout->stages.push_back(static_cast<uint32_t>(layout->stumps.size()));
    }
    if (!integral) return false;
    layout_ = std::move(layout);
    integral_ = integral;
    bound_ = std::make_shared<BoundBuffer>();
    if (deviation) squares_ = deviation->squares;
    return true;
}

bool FlatCascade::rebind(ImagePool* pool) {
    integral_ = layout_ ? bindIntegral(pool, layout_->preproc) : nullptr;
    squares_ = layout_ && layout_->deviation && pool ? pool->squaredIntegral(layout_->preproc) : nullptr;
    if (!integral_ || (layout_->deviation && !squares_)) clear();
    return integral_ != nullptr;
}

FlatCascade FlatCascade::unbound() const {
    FlatCascade copy;
    copy.layout_ = layout_;
    copy.bound_ = std::make_shared<BoundBuffer>();
    return copy;
}

bool FlatCascade::evaluate(CandidateIterator first, CandidateIterator last, const ChunkRunner* rows,
                           bool replay) const {
    const IntegralView I = integralView(integral_);
    if (!I || !layout_ || layout_->stages.empty()) return false;
    const std::vector<Stump>& stumps = layout_->stumps;
    const std::vector<uint32_t>& stages = layout_->stages;

    BoundBuffer* const shared = bound_.get();
    const bool own = shared && !shared->busy.exchange(true, std::memory_order_acquire);
    struct Release {
        BoundBuffer* buffer;
        ~Release() {
            if (buffer) buffer->busy.store(false, std::memory_order_release);
        }
    } release{own ? shared : nullptr};
    BoundBuffer local;
    BoundBuffer& buffer = own ? *shared : local;
    if (buffer.stride != I.stride) {
        buffer.stride = -1;
        buffer.splitStride = -1;
        if (!bindStumps(stumps, I.stride, -1, buffer.stumps)) return false;
        buffer.stride = I.stride;
    }
    // Deviation tests: the window's sum and square sum over the layout's rectangle.
    DeviationWindow deviationWindow{};
    const DeviationWindow* window = nullptr;
    if (layout_->deviation) {
        const Rect<int>& d = layout_->deviationRect;
        deviationWindow.squares = integralView(squares_);
        if (!deviationWindow.squares || !cornerOffsets(d, I.stride, deviationWindow.sumCorners) ||
            !cornerOffsets(d, deviationWindow.squares.stride, deviationWindow.squareCorners))
            return false;
        deviationWindow.area = static_cast<uint32_t>(d.width) * static_cast<uint32_t>(d.height);
        window = &deviationWindow;
    }

    const uint32_t lastStage = static_cast<uint32_t>(stages.size() - 1);
    const BoundStump* const flat = buffer.stumps.data();
    const uint32_t* const stageEnds = stages.data();
    const auto centre = [&I](const ObjectCandidate& c) {
        return I.row0 + static_cast<std::ptrdiff_t>(c.y) * I.stride + static_cast<std::ptrdiff_t>(c.x) * 4;
    };
    const size_t n = static_cast<size_t>(last - first);
#if defined(__SSE2__)
    // Stages of mean tests (with at least one stump) run four windows at a time, and eight with
    // AVX2; deviation tests eight at a time with AVX2 only. A false entry past the last stage ends
    // every walk.
    const std::unique_ptr<bool[]> fourWide(new bool[stages.size() + 1]());
    const bool deviation = window != nullptr;
#if defined(OBJED_FLAT_AVX2)
    const bool eightWide = hasAvx2();
#else
    const bool eightWide = false;
#endif
    for (size_t i = 0; i < stages.size() && (!deviation || eightWide); ++i) {
        const BoundStump* b = flat + (i == 0 ? 0 : stageEnds[i - 1]);
        const BoundStump* e = flat + stageEnds[i];
        fourWide[i] =
            b != e && std::all_of(b, e, [deviation](const BoundStump& x) {
                return deviation ? x.kind == Deviation2 || x.kind == Deviation3 : x.kind == Means2 || x.kind == Means3;
            });
    }
    const bool* const wide = fourWide.get();
#if defined(OBJED_FLAT_AVX2)
    // Rows of windows two pixels apart read split rows (see splitStride): one load per corner for
    // eight lanes instead of two and a shuffle.
    SplitView splitView;
    const SplitView* split = nullptr;
    const auto splitOf = [](const MinImg* image, const IntegralView& view, std::vector<uint8_t>& rowsOut) {
        const std::ptrdiff_t stride = splitStride(view.stride);
        rowsOut.resize(static_cast<size_t>(stride) * static_cast<size_t>(image->height));
        splitRows(view, image->width, image->height, stride, rowsOut.data());
        return stride;
    };
    if (eightWide && wide[0] && n >= kSplitWindows && first[1].y == first[0].y && first[1].x - first[0].x == 2 &&
        integral_->channels == 1 && (!window || squares_->channels == 1)) {
        const std::ptrdiff_t stride = splitStride(I.stride);
        bool bound = buffer.splitStride == stride;
        if (!bound) {
            bound = bindStumps(stumps, stride, 0, buffer.split[0]) && bindStumps(stumps, stride, 1, buffer.split[1]);
            buffer.splitStride = bound ? stride : -1;
        }
        if (bound) {
            splitView.sumsStride = splitOf(integral_, I, buffer.sums);
            splitView.sums = buffer.sums.data();
            splitView.flat[0] = buffer.split[0].data();
            splitView.flat[1] = buffer.split[1].data();
            if (window) {
                splitView.squaresStride = splitOf(squares_, window->squares, buffer.squares);
                splitView.squares = buffer.squares.data();
                const Rect<int>& d = layout_->deviationRect;
                bool fits = window->area <= (1u << 16);
                for (int parity = 0; parity < 2; ++parity)
                    fits = fits && splitCornerOffsets(d, splitView.sumsStride, parity, splitView.sumCorners[parity]) &&
                           splitCornerOffsets(d, splitView.squaresStride, parity, splitView.squareCorners[parity]);
                splitView.deviationEight = fits;
            }
            split = &splitView;
        }
    }
#endif
#endif
    const auto body = [&](size_t lo, size_t hi) {
        const auto begin = first + static_cast<std::ptrdiff_t>(lo);
        auto c = begin;
        const auto end = first + static_cast<std::ptrdiff_t>(hi);
#if defined(__SSE2__)
#if defined(OBJED_FLAT_AVX2)
        if (wide[0] && eightWide) {
            // Groups of eight follow the rows of windows; a row's last few windows go with the ones
            // before them again (the same windows give the same results), so that no group straddles
            // two rows or a gap.
            auto rowEnd = begin;  // where the last group that was a row ended
            int rowStep = 0;      // and its step; 0 when that group was none
            while (c != end) {
                const std::ptrdiff_t left = end - c;
                int step = left >= 2 && c[1].y == c[0].y ? c[1].x - c[0].x : 0;
                int run = 1;
                if (step == 1 || step == 2) {
                    run = 2;
                    while (run < 8 && run < left && c[run].y == c[0].y && c[run].x - c[run - 1].x == step) ++run;
                } else {
                    step = 0;
                }
                if (run == 8 && step == 2 && split && left >= 16) {
                    int more = 8;
                    while (more < 16 && c[more].y == c[0].y && c[more].x - c[more - 1].x == 2) ++more;
                    if (more == 16) {
                        runGroupSixteen(&*c, I, flat, stageEnds, wide, lastStage, window, *split);
                        c += 16;
                        rowEnd = c;
                        rowStep = step;
                        continue;
                    }
                }
                if (run == 8) {
                    runGroupEight(&*c, I, flat, stageEnds, wide, lastStage, window, split);
                    c += 8;
                    rowEnd = c;
                    rowStep = step;
                    continue;
                }
                if (rowStep != 0 && c == rowEnd && c[0].y == c[-1].y && c[0].x - c[-1].x == rowStep) {
                    const int more = step == rowStep ? run : 1;
                    runGroupEight(&*(c + more - 8), I, flat, stageEnds, wide, lastStage, window, split);
                    c += more;
                    rowEnd = c;
                    continue;
                }
                if (left < 8) break;
                runGroupEight(&*c, I, flat, stageEnds, wide, lastStage, window, split);
                c += 8;
                rowStep = 0;
            }
        }
#endif
        if (wide[0] && !deviation)
            for (; end - c >= 4; c += 4) runGroup(&*c, I, flat, stageEnds, wide, lastStage);
#endif
        for (; c != end; ++c) {
            const uint8_t* p = centre(*c);
            runStages(*c, p, flat, stageEnds, 0, lastStage, window ? window->at(*c, p) : 0.f);
        }
    };
    if (rows && n >= kParallelWindows)
        rows->run(n, body);
    else
        body(0, n);

    if (!replay) return true;
    // The staged walk partitions the survivors before each stage; a window stopped by stage i - 1
    // is exactly one that scored 0 or less there.
    CandidateIterator cur = first;
    for (uint32_t i = 1; i <= lastStage; ++i)
        cur =
            partitionCandidates(cur, last, [i](const ObjectCandidate& c) { return c.stage < static_cast<int32_t>(i); });
    return true;
}

bool FlatCascade::evaluateOne(float* score, int x, int y, bool stopUnlessPositive) const {
    const IntegralView I = integralView(integral_);
    if (!I || !layout_ || layout_->stages.empty()) return false;
    const auto sum = [&I, x, y](const Rect<int>& r) { return rectSum(I, r, x, y); };
    const auto mean = [&sum](const Stump& st, int i) { return divide(sum(st.rects[i]), st.magic[i], st.shift[i]); };
    const auto exactMean = [&sum](const Stump& st, int i) {
        return static_cast<float>(sum(st.rects[i])) * st.inverse[i];
    };
    float deviation = 0.f;
    if (layout_->deviation) {
        const IntegralView Q = integralView(squares_);
        if (!Q) return false;
        const Rect<int>& d = layout_->deviationRect;
        deviation = windowDeviation(rectSum(I, d, x, y), rectSum(Q, d, x, y),
                                    static_cast<uint32_t>(d.width) * static_cast<uint32_t>(d.height));
    }
    const Stump* b = layout_->stumps.data();
    const size_t lastStage = layout_->stages.size() - 1;
    for (size_t stage = 0;; ++stage) {
        const Stump* const e = layout_->stumps.data() + layout_->stages[stage];
        float s = 0.f;
        for (; b != e; ++b) {
            bool holds;
            switch (b->kind) {
                case Means2:
                    holds = static_cast<int32_t>(mean(*b, 0) - mean(*b, 1)) > static_cast<int32_t>(b->threshold);
                    break;
                case Means3:
                    holds = static_cast<int32_t>(mean(*b, 0) - mean(*b, 1) + mean(*b, 2)) >
                            static_cast<int32_t>(b->threshold);
                    break;
                case Sums2: {
                    const uint32_t s0 = sum(b->rects[0]), s1 = sum(b->rects[1]);
                    holds = 255u * s0 > b->threshold * (s0 + s1 + 1u);
                    break;
                }
                case Deviation2:
                    holds = !(exactMean(*b, 0) - exactMean(*b, 1) < b->deviations * deviation);
                    break;
                case Deviation3: {
                    const float m1 = exactMean(*b, 1);
                    holds = !(exactMean(*b, 0) - m1 - m1 + exactMean(*b, 2) < b->deviations * deviation);
                    break;
                }
                default: {
                    const uint32_t s0 = sum(b->rects[0]), s1 = sum(b->rects[1]), s2 = sum(b->rects[2]);
                    holds = 255u * (s0 + s2) > b->threshold * (s0 + s1 + s2 + 1u);
                    break;
                }
            }
            s += holds ? b->pass : b->fail;
        }
        *score = s;
        if (stage == lastStage || (stopUnlessPositive ? !(s > 0) : s <= 0)) return true;
    }
}

}  // namespace objed::detail
