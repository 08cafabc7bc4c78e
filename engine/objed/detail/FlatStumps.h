#pragma once
// The flat cascade's stump kernels (internal to FlatCascade and its vector paths): stumps bound to
// an integral image's corner offsets, their values and the window deviation, the split rows of
// eight windows two pixels apart, and the walk of one window through the stages. The vector paths
// that run four (FlatCascadeSse2.cpp), eight and sixteen windows at a time (FlatCascadeAvx2.cpp)
// are declared at the end; x86-64 only, FlatCascade.cpp asks platform/simd which may run.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/objed/ObjectCandidate.h"
#include "engine/objed/Rect.h"
#include "engine/objed/detail/FlatCascade.h"
#include "engine/objed/detail/HaarSupport.h"
#include "platform/simd/Simd.h"

namespace objed::detail::flat {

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
inline bool cornerOffsets(const Rect<int>& q, std::ptrdiff_t stride, int32_t* out) {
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
inline std::ptrdiff_t splitStride(std::ptrdiff_t stride) { return (stride + 7) / 8 * 8; }
inline std::ptrdiff_t oddHalf(std::ptrdiff_t splitStride) { return splitStride / 2; }

// The split rows' window entry for the centre (x, y): the one of x / 2 in the even half.
inline std::ptrdiff_t splitCentre(int x, int y, std::ptrdiff_t splitStride) {
    return static_cast<std::ptrdiff_t>(y) * splitStride + static_cast<std::ptrdiff_t>(x >> 1) * 4;
}

// cornerOffsets for the split rows of stride `stride`, from the entry of a centre whose x has
// parity `parity`.
inline bool splitCornerOffsets(const Rect<int>& q, std::ptrdiff_t stride, int parity, int32_t* out) {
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

// Four lanes of 32-bit integral entries at the corner offset `o` from the four windows' centres:
// one load for a row of adjacent windows, two for windows two pixels apart, else one per lane.
enum class Lanes { Adjacent, EveryOther, Apart };

#if defined(QV_SIMD_X86)
// Four windows of c (a row of adjacent ones, two pixels apart, or any) through the mean-test
// stages marked in fourWide, then on one by one.
void runGroup(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat, const uint32_t* stageEnds,
              const bool* fourWide, uint32_t lastStage);

// The same for eight windows (mean and deviation tests), reading split rows where given and the
// windows lie two pixels apart in a row.
QV_TARGET_AVX2 void runGroupEight(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat,
                                  const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                                  const DeviationWindow* window, const SplitView* split);
// Sixteen windows two pixels apart in one row, with split rows.
QV_TARGET_AVX2 void runGroupSixteen(ObjectCandidate* c, const IntegralView& I, const BoundStump* flat,
                                    const uint32_t* stageEnds, const bool* fourWide, uint32_t lastStage,
                                    const DeviationWindow* window, const SplitView& split);
// Copies the integral's `width` x `height` entries into split rows of stride `stride` at `out`.
QV_TARGET_AVX2 void splitRows(const IntegralView& I, int width, int height, std::ptrdiff_t stride, uint8_t* out);
#endif

}  // namespace objed::detail::flat

namespace objed::detail {

// Taken by one call at a time; a call that finds it taken binds into a buffer of its own. The
// bound stumps depend only on the integral's row stride, which a pool keeps from call to call:
// they are bound again only when it changes.
struct FlatCascade::BoundBuffer {
    std::atomic<bool> busy{false};
    std::ptrdiff_t stride = -1;  // of the integral `stumps` are bound to; -1 before the first
    std::vector<flat::BoundStump> stumps;
    std::ptrdiff_t splitStride = -1;         // of the split rows `split` is bound to
    std::vector<flat::BoundStump> split[2];  // for centres of even and of odd x
    std::vector<uint8_t> sums, squares;      // the split rows of the integral and the squared integral
};

}  // namespace objed::detail
