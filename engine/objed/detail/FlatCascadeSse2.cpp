// The flat cascade four windows at a time: the mean tests of a stage in SSE2 lanes.
#include "engine/objed/detail/FlatStumps.h"

#if defined(QV_SIMD_X86)
#include <emmintrin.h>

namespace objed::detail::flat {
namespace {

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

}  // namespace

void runGroup(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat, const uint32_t* stageEnds,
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

}  // namespace objed::detail::flat
#endif
