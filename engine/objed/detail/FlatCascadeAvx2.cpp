// The flat cascade eight and sixteen windows at a time in AVX2 registers, and the split rows
// they read.
#include "engine/objed/detail/FlatStumps.h"

#if defined(QV_SIMD_X86)
#include <immintrin.h>

namespace objed::detail::flat {
namespace {

// One corner of a rectangle for eight windows, one 32-bit integral entry per lane, at byte offset
// `o` from each window's centre. Adjacent and EveryOther read through p[0] alone, so a caller may
// pass the address of a single pointer; Apart needs all eight.
template <Lanes L>
QV_TARGET_AVX2 inline __m256i cornerEight(const uint8_t* const* p, int32_t o) {
    if constexpr (L == Lanes::Adjacent) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o));
    } else if constexpr (L == Lanes::EveryOther) {
        // Entries 0..7 and 7..14 from the first window's: lanes are entries 0, 2, ..., 14.
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o));
        // 28 bytes is seven entries, so this load ends at entry 14, the last lane's. Starting at
        // entry 8 would read entry 15, which no lane needs and which may lie past the row.
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + o + 28));
        const __m256i lo = _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
        const __m256i hi = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 0, 0, 0, 1, 3, 5, 7));
        // 0xF0 takes lanes 4 to 7 from `hi`: entries 0, 2, 4, 6 come from `a`, and 8, 10, 12, 14
        // are elements 1, 3, 5, 7 of `b`.
        return _mm256_blend_epi32(lo, hi, 0xF0);
    } else {
        return _mm256_setr_epi32(static_cast<int>(load(p[0] + o)), static_cast<int>(load(p[1] + o)),
                                 static_cast<int>(load(p[2] + o)), static_cast<int>(load(p[3] + o)),
                                 static_cast<int>(load(p[4] + o)), static_cast<int>(load(p[5] + o)),
                                 static_cast<int>(load(p[6] + o)), static_cast<int>(load(p[7] + o)));
    }
}

// Rectangle sum per lane as corner 3 - corner 1 - corner 2 + corner 0. The arithmetic wraps modulo
// 2^32, so intermediate results may wrap as long as the sum itself fits.
template <Lanes L>
QV_TARGET_AVX2 inline __m256i sumEight(const uint8_t* const* p, const int32_t* c) {
    return _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(cornerEight<L>(p, c[3]), cornerEight<L>(p, c[1])), cornerEight<L>(p, c[2])),
        cornerEight<L>(p, c[0]));
}

// Unsigned floor division of each lane by a rectangle's area through its multiplier. With magic
// 0x55555556 and shift 1, n = 10 gives q = 3, t = (7 >> 1) + 3 = 6 and the result 3, which is 10 /
// 3. The form cannot express division by 1, which fits the layout refusing means over rectangles
// of area 1.
QV_TARGET_AVX2 inline __m256i divideEight(__m256i n, uint32_t magic, uint8_t shift) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(magic));
    // The 32-bit multiply works on the even lanes only and gives 64-bit products, so the high
    // halves are taken in two passes: the even ones shifted down, the odd ones masked where they
    // already stand.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
    const __m256i odd =
        _mm256_and_si256(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    const __m256i q = _mm256_or_si256(even, odd);
    // Halving n - q before adding q back gives floor((n + q) / 2) without the 33rd bit that n + q
    // could need.
    const __m256i t = _mm256_add_epi32(_mm256_srli_epi32(_mm256_sub_epi32(n, q), 1), q);
    return _mm256_srl_epi32(t, _mm_cvtsi32_si128(shift));
}

// One stump's contribution per lane: values[1] where its test holds, values[0] elsewhere. Every
// kind other than the two deviation kinds is handled as a mean test, so stages with Sums2 or Sums3
// must not come here; VectorStages leaves them unmarked.
template <Lanes L>
QV_TARGET_AVX2 inline __m256 valueEight(const BoundStump& b, const uint8_t* const* p, __m256 deviation) {
    if (b.kind == FlatCascade::Deviation2 || b.kind == FlatCascade::Deviation3) {
        const __m256 m0 = _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[0])), _mm256_set1_ps(b.inverse[0]));
        const __m256 m1 = _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[1])), _mm256_set1_ps(b.inverse[1]));
        __m256 v = _mm256_sub_ps(m0, m1);
        // The middle mean is subtracted a second time rather than doubled first, the same order of
        // operations as in evaluateOne, so that the float rounding agrees.
        if (b.kind == FlatCascade::Deviation3)
            v = _mm256_add_ps(_mm256_sub_ps(v, m1), _mm256_mul_ps(_mm256_cvtepi32_ps(sumEight<L>(p, b.corner[2])),
                                                                  _mm256_set1_ps(b.inverse[2])));
        // !(v < t), as the scalar test.
        const __m256 holds = _mm256_cmp_ps(v, _mm256_mul_ps(_mm256_set1_ps(b.deviations), deviation), _CMP_NLT_UQ);
        // A NaN on either side makes the not-less-than comparison true, so such a lane gets the
        // pass value.
        return _mm256_blendv_ps(_mm256_set1_ps(b.values[0]), _mm256_set1_ps(b.values[1]), holds);
    }
    __m256i d = _mm256_sub_epi32(divideEight(sumEight<L>(p, b.corner[0]), b.magic[0], b.shift[0]),
                                 divideEight(sumEight<L>(p, b.corner[1]), b.magic[1], b.shift[1]));
    if (b.kind == FlatCascade::Means3)
        d = _mm256_add_epi32(d, divideEight(sumEight<L>(p, b.corner[2]), b.magic[2], b.shift[2]));
    // The difference is taken modulo 2^32 and compared as signed, so negative differences and
    // thresholds work: means 100 and 103 with threshold -5 give -3 > -5, a pass.
    const __m256 holds =
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(static_cast<int32_t>(b.threshold))));
    return _mm256_blendv_ps(_mm256_set1_ps(b.values[0]), _mm256_set1_ps(b.values[1]), holds);
}

// Eight lanes stay together while this many windows are in: while any is (measured on the face
// cascade over rows two pixels apart, 2 and more cost 10 % more).
constexpr int kMinLanesEight = 1;

// windowDeviation of four lanes' sums S and square sums Q over `area` pixels (at most 2^16, so that
// every product is an integer below 2^50 and each step rounds as the scalar one).
QV_TARGET_AVX2 inline __m128 deviationFour(__m128i S, __m128i Q, uint32_t area) {
    const __m256i n = _mm256_set1_epi64x(area);
    // 2^52 + 2^51: added to it, an integer below 2^51 fills the mantissa's low bits.
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i s = _mm256_cvtepu32_epi64(S), q = _mm256_cvtepu32_epi64(Q);
    // area * Q - S * S, in exact 64-bit integers. For pixels 1, 3, 1, 3 it is 4 * 20 - 8 * 8 = 16,
    // whose root 4 over area 4 is a deviation of 1.
    const __m256i spread = _mm256_sub_epi64(_mm256_mul_epu32(n, q), _mm256_mul_epu32(s, s));
    // AVX2 has no conversion from 64-bit integers to double, so the integer is added to the
    // constant's bit pattern and the constant then subtracted as a double.
    const __m256d value =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(spread, _mm256_castpd_si256(magic))), magic);
    const __m256d positive = _mm256_castsi256_pd(_mm256_cmpgt_epi64(spread, _mm256_setzero_si256()));
    // A window without spread takes 1 for the root, so its deviation is 1 / area and not 0. The
    // blend also drops the NaN that the square root gives for a negative value.
    const __m256d root = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(value), positive);
    return _mm256_cvtpd_ps(_mm256_div_pd(root, _mm256_set1_pd(static_cast<double>(area))));
}

// Deviations of eight windows, computed as two halves because the 64-bit steps hold four lanes per
// register. `out` needs room for eight floats but no alignment.
QV_TARGET_AVX2 inline void deviationEight(__m256i S, __m256i Q, uint32_t area, float* out) {
    _mm_storeu_ps(out, deviationFour(_mm256_castsi256_si128(S), _mm256_castsi256_si128(Q), area));
    _mm_storeu_ps(out + 4, deviationFour(_mm256_extracti128_si256(S, 1), _mm256_extracti128_si256(Q, 1), area));
}

// Ends the lanes of `live` that stop after `stage` (scoring 0 or less, NaN going on; all of them
// after the last stage) with that score and stage.
QV_TARGET_AVX2 inline void retireEight(ObjectCandidate* c, unsigned& live, __m256 score, uint32_t stage,
                                       uint32_t lastStage) {
    // Masking with `live` matters: lanes that stopped earlier are still computed along with the
    // others, and without it their stored score and stage would be overwritten.
    const unsigned stop =
        stage == lastStage
            ? live
            : live & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(score, _mm256_setzero_ps(), _CMP_LE_OQ)));
    if (stop == 0) return;
    float scores[8];
    _mm256_storeu_ps(scores, score);
    // Visits the set bits from the lowest up: 0b1010 gives lane 1, then lane 3.
    for (unsigned m = stop; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        c[k].score = scores[k];
        c[k].stage = static_cast<int32_t>(stage);
        // Reaching the last stage makes a window active whatever its score there; a lane stopped
        // earlier keeps the flag it came with.
        if (stage == lastStage) c[k].active = true;
    }
    live &= ~stop;
}

// Eight windows through the stages from `stage` on while they are wide stages and enough of them
// are in (`live`, a bit per lane: the stops follow the pixels and would mislead a branch per lane):
// the vector lanes read the entries at `vp` with the offsets of `vflat`, the windows going on alone
// those at `p` with `flat`.
template <Lanes L>
QV_TARGET_AVX2 void runEight(ObjectCandidate* c, const uint8_t* const* p, const BoundStump* flat,
                             const uint8_t* const* vp, const BoundStump* vflat, const uint32_t* stageEnds,
                             const bool* fourWide, uint32_t lastStage, const float* deviations, uint32_t stage = 0,
                             unsigned live = 0xFFu) {
    if (live == 0) return;
    const __m256 deviation = _mm256_loadu_ps(deviations);
    // The flag array has a false entry past the last stage, which ends this loop without a
    // separate bound check.
    for (; fourWide[stage]; ++stage) {
        const BoundStump* b = vflat + (stage == 0 ? 0 : stageEnds[stage - 1]);
        const BoundStump* const e = vflat + stageEnds[stage];
        // The first stump seeds the sum, which relies on a wide stage having at least one stump.
        // The others are added in layout order, as in the scalar walk, because float sums depend
        // on the order.
        __m256 score = valueEight<L>(*b, vp, deviation);
        for (++b; b != e; ++b) score = _mm256_add_ps(score, valueEight<L>(*b, vp, deviation));
        retireEight(c, live, score, stage, lastStage);
        if (__builtin_popcount(live) < kMinLanesEight) {
            // Leaving by break skips the loop's own increment, and this stage has already been
            // scored, so whatever follows must resume at the next one.
            ++stage;
            break;
        }
    }
    // Lanes still in when a stage is not wide finish one by one from that stage. None are left
    // after the last stage, since retireEight ends all of them there, so runStages is not entered
    // past it.
    for (unsigned m = live; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        runStages(c[k], p[k], flat, stageEnds, stage, lastStage, deviations[k]);
    }
}

// The rectangle sums of two groups of eight windows side by side in split rows (the second's
// entries 32 bytes on): each corner offset read once for both.
QV_TARGET_AVX2 inline void sumPair(const uint8_t* s, const int32_t* c, __m256i& a, __m256i& b) {
    // Split rows keep columns of one parity side by side, so windows two pixels apart are
    // neighbouring entries. With the first centre at x = 10, group one covers 10 to 24 and group
    // two 26 to 40, eight entries or 32 bytes further on.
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
QV_TARGET_AVX2 inline void valuePair(const BoundStump& b, const uint8_t* s, __m256 deviation0, __m256 deviation1,
                                     __m256& value0, __m256& value1) {
    // `s` is the first window's centre in split rows, and the stump must be bound for that
    // centre's parity. The arithmetic has to keep valueEight's order of operations, because a
    // window may be scored by either function.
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
            // Here too the middle mean is subtracted twice in turn before the third is added.
            v0 = _mm256_add_ps(_mm256_sub_ps(v0, m10), _mm256_mul_ps(_mm256_cvtepi32_ps(s20), i2));
            v1 = _mm256_add_ps(_mm256_sub_ps(v1, m11), _mm256_mul_ps(_mm256_cvtepi32_ps(s21), i2));
        }
        const __m256 t = _mm256_set1_ps(b.deviations);
        value0 = _mm256_blendv_ps(fail, pass, _mm256_cmp_ps(v0, _mm256_mul_ps(t, deviation0), _CMP_NLT_UQ));
        value1 = _mm256_blendv_ps(fail, pass, _mm256_cmp_ps(v1, _mm256_mul_ps(t, deviation1), _CMP_NLT_UQ));
        return;
    }
    // As in valueEight, whatever is not a deviation kind is taken as a mean test.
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
QV_TARGET_AVX2 void runSixteen(ObjectCandidate* c, const uint8_t* const* p, const BoundStump* flat, const uint8_t* s,
                               const BoundStump* vflat, const uint32_t* stageEnds, const bool* fourWide,
                               uint32_t lastStage, const float* deviations) {
    // One mask per group, as each group loses its windows independently.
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
        // The shared walk ends as soon as either group is empty, since a pair step always pays for
        // both. If group one empties in stage 2 while group two keeps lanes 0 and 2, `stage`
        // becomes 3, the first runEight below returns at once and the second goes on with those
        // two lanes.
        if (__builtin_popcount(live0) < kMinLanesEight || __builtin_popcount(live1) < kMinLanesEight) {
            ++stage;
            break;
        }
    }
    const uint8_t* s0 = s;
    const uint8_t* s1 = s + 32;
    // Adjacent reads only the first pointer, so the address of `s0` serves as the array. `p` and
    // `flat` still refer to the ordinary rows, for windows that end up going alone.
    runEight<Lanes::Adjacent>(c, p, flat, &s0, vflat, stageEnds, fourWide, lastStage, deviations, stage, live0);
    runEight<Lanes::Adjacent>(c + 8, p + 8, flat, &s1, vflat, stageEnds, fourWide, lastStage, deviations + 8, stage,
                              live1);
}

}  // namespace

// Runs any eight windows, choosing the cheapest way to load their corners from how they lie. It
// needs eight valid candidates at `c`, in any arrangement; `window` is null for mean tests and
// `split` is null when there are no split rows.
void runGroupEight(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat, const uint32_t* stageEnds,
                   const bool* fourWide, uint32_t lastStage, const DeviationWindow* window, const SplitView* split) {
    const uint8_t* p[8];
    // Each window's centre in the ordinary integral, at four bytes per entry; the scalar
    // continuation needs these even when the vector lanes read split rows.
    for (int k = 0; k < 8; ++k)
        p[k] = I.row0 + static_cast<std::ptrdiff_t>(c[k].y) * I.stride + static_cast<std::ptrdiff_t>(c[k].x) * 4;
    const int step = c[1].x - c[0].x;
    bool row = step == 1 || step == 2;
    // All eight must share one y and one step. x = 10, 12, ..., 24 is a row of step 2, while a
    // single gap or a change of y sends the group to the separate loads.
    for (int k = 1; k < 8 && row; ++k) row = c[k].y == c[0].y && c[k].x - c[k - 1].x == step;
    const bool splitRow = row && step == 2 && split;
    // With a step of 2 all eight centres have the same parity, so the first one selects the
    // binding for the group.
    const int parity = c[0].x & 1;
    float deviations[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    // `deviationEight` is set only when the area is at most 2^16 and the split offsets fit, the
    // range deviationFour needs; otherwise each window's deviation is computed on its own below.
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
        // The vector lanes pair split rows with stumps bound to them, and the scalar lanes pair
        // `p` with `flat`. The offsets of one are meaningless in the other.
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
void runGroupSixteen(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat, const uint32_t* stageEnds,
                     const bool* fourWide, uint32_t lastStage, const DeviationWindow* window, const SplitView& split) {
    // The layout is not checked again here: the caller must have found all sixteen windows in one
    // row with step 2.
    const uint8_t* p[16];
    for (int k = 0; k < 16; ++k)
        p[k] = I.row0 + static_cast<std::ptrdiff_t>(c[k].y) * I.stride + static_cast<std::ptrdiff_t>(c[k].x) * 4;
    const int parity = c[0].x & 1;
    float deviations[16] = {};
    if (window && split.deviationEight) {
        for (int g = 0; g < 2; ++g) {
            // The second group's centre is window 8, sixteen pixels on and so of the same parity,
            // which lets both groups use one set of corner offsets.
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
void splitRows(const IntegralView& I, int width, int height, std::ptrdiff_t stride, uint8_t* out) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = I.row0 + static_cast<std::ptrdiff_t>(y) * I.stride;
        uint8_t* even = out + static_cast<std::ptrdiff_t>(y) * stride;
        uint8_t* odd = even + oddHalf(stride);
        int j = 0;
        // `j` counts entries of one half, so a pass reads source entries 2j to 2j + 15, and the
        // condition keeps that inside the row.
        for (; 2 * j + 16 <= width; j += 8) {
            const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(src + 8 * j));
            const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(src + 8 * j + 32));
            // The floats only carry bits and no arithmetic touches them. The shuffle works within
            // 128-bit halves and leaves a0 a2 b0 b2 a4 a6 b4 b6, so the permute swaps the middle
            // pairs to restore column order.
            const __m256d evens = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m256d odds = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm256_storeu_pd(reinterpret_cast<double*>(even + 4 * j),
                             _mm256_permute4x64_pd(evens, _MM_SHUFFLE(3, 1, 2, 0)));
            _mm256_storeu_pd(reinterpret_cast<double*>(odd + 4 * j),
                             _mm256_permute4x64_pd(odds, _MM_SHUFFLE(3, 1, 2, 0)));
        }
        // The rest goes one pair at a time, and an odd width ends in an even column without a
        // partner. With width 19 the vector loop takes entries 0 to 15, then 16 and 17 are copied
        // as a pair and 18 alone.
        for (; 2 * j < width; ++j) {
            std::memcpy(even + 4 * j, src + 8 * j, 4);
            if (2 * j + 1 < width) std::memcpy(odd + 4 * j, src + 8 * j + 4, 4);
        }
    }
}

}  // namespace objed::detail::flat
#endif
