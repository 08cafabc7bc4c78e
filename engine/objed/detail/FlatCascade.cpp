#include "engine/objed/detail/FlatCascade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/objed/detail/ChunkRunner.h"
#include "engine/objed/detail/FlatStumps.h"
#include "engine/objed/detail/HaarSupport.h"
#include "platform/minimg/MinImg.h"

namespace objed::detail {

using flat::BoundStump;
using flat::cornerOffsets;
using flat::DeviationWindow;
using flat::divide;
using flat::splitCornerOffsets;
using flat::splitStride;
using flat::SplitView;
using flat::windowDeviation;

namespace {

// Windows below this many are not worth handing to other workers.
constexpr size_t kParallelWindows = 4096;
// Windows below this many are not worth splitting the integral's rows for.
constexpr size_t kSplitWindows = 64;

}  // namespace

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

namespace {

// The bound buffer of a call: the cascade's own when no other call holds it, else one of the call's.
class BufferLease {
public:
    explicit BufferLease(FlatCascade::BoundBuffer* shared)
        : shared_(shared && !shared->busy.exchange(true, std::memory_order_acquire) ? shared : nullptr) {}
    ~BufferLease() {
        if (shared_) shared_->busy.store(false, std::memory_order_release);
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;
    FlatCascade::BoundBuffer& buffer() { return shared_ ? *shared_ : local_; }

private:
    FlatCascade::BoundBuffer* shared_;
    FlatCascade::BoundBuffer local_;
};

// Where the stages run several windows at a time: stages of mean tests (with at least one stump)
// four windows at a time, and eight with AVX2; deviation tests eight at a time with AVX2 only.
// wide[i] for stage i; a false entry past the last stage ends every walk.
struct VectorStages {
    std::unique_ptr<bool[]> wide;
    bool eightWide = false;

    VectorStages(const BoundStump* flat, const std::vector<uint32_t>& stages, bool deviation)
        : wide(new bool[stages.size() + 1]()), eightWide(simd::useAvx2()) {
        if (!simd::useSse2()) return;
        for (size_t i = 0; i < stages.size() && (!deviation || eightWide); ++i) {
            const BoundStump* b = flat + (i == 0 ? 0 : stages[i - 1]);
            const BoundStump* e = flat + stages[i];
            wide[i] = b != e && std::all_of(b, e, [deviation](const BoundStump& x) {
                          return deviation ? x.kind == FlatCascade::Deviation2 || x.kind == FlatCascade::Deviation3
                                           : x.kind == FlatCascade::Means2 || x.kind == FlatCascade::Means3;
                      });
        }
    }
};

// One call's windows through the stages: a range of them at a time, on the calling thread or on
// workers.
struct WindowRun {
    CandidateIterator first;
    IntegralView I;
    const BoundStump* flat;
    const uint32_t* stageEnds;
    uint32_t lastStage;
    const DeviationWindow* window;
    const SplitView* split;
    const VectorStages& vector;

    void operator()(size_t lo, size_t hi) const {
        CandidateIterator c = first + static_cast<std::ptrdiff_t>(lo);
        const CandidateIterator end = first + static_cast<std::ptrdiff_t>(hi);
        const bool* const wide = vector.wide.get();
#if defined(QV_SIMD_X86)
        if (wide[0] && vector.eightWide) c = runEightWide(c, end);
        if (wide[0] && !window)
            for (; end - c >= 4; c += 4) flat::runGroup(&*c, I, flat, stageEnds, wide, lastStage);
#endif
        for (; c != end; ++c) {
            const uint8_t* p =
                I.row0 + static_cast<std::ptrdiff_t>(c->y) * I.stride + static_cast<std::ptrdiff_t>(c->x) * 4;
            flat::runStages(*c, p, flat, stageEnds, 0, lastStage, window ? window->at(*c, p) : 0.f);
        }
    }

#if defined(QV_SIMD_X86)
    // Groups of eight (or sixteen on split rows) follow the rows of windows; a row's last few
    // windows go with the ones before them again (the same windows give the same results), so that
    // no group straddles two rows or a gap. Returns where the windows left to the narrower paths
    // begin.
    CandidateIterator runEightWide(CandidateIterator c, CandidateIterator end) const {
        const bool* const wide = vector.wide.get();
        auto rowEnd = c;  // where the last group that was a row ended
        int rowStep = 0;  // and its step; 0 when that group was none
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
                    flat::runGroupSixteen(&*c, I, flat, stageEnds, wide, lastStage, window, *split);
                    c += 16;
                    rowEnd = c;
                    rowStep = step;
                    continue;
                }
            }
            if (run == 8) {
                flat::runGroupEight(&*c, I, flat, stageEnds, wide, lastStage, window, split);
                c += 8;
                rowEnd = c;
                rowStep = step;
                continue;
            }
            if (rowStep != 0 && c == rowEnd && c[0].y == c[-1].y && c[0].x - c[-1].x == rowStep) {
                const int more = step == rowStep ? run : 1;
                flat::runGroupEight(&*(c + more - 8), I, flat, stageEnds, wide, lastStage, window, split);
                c += more;
                rowEnd = c;
                continue;
            }
            if (left < 8) break;
            flat::runGroupEight(&*c, I, flat, stageEnds, wide, lastStage, window, split);
            c += 8;
            rowStep = 0;
        }
        return c;
    }
#endif
};

}  // namespace

bool FlatCascade::bindBuffer(BoundBuffer& buffer, std::ptrdiff_t stride) const {
    if (buffer.stride == stride) return true;
    buffer.stride = -1;
    buffer.splitStride = -1;
    if (!bindStumps(layout_->stumps, stride, -1, buffer.stumps)) return false;
    buffer.stride = stride;
    return true;
}

const DeviationWindow* FlatCascade::deviationWindow(std::ptrdiff_t stride, DeviationWindow& window) const {
    // Deviation tests: the window's sum and square sum over the layout's rectangle.
    const Rect<int>& d = layout_->deviationRect;
    window.squares = integralView(squares_);
    if (!window.squares || !cornerOffsets(d, stride, window.sumCorners) ||
        !cornerOffsets(d, window.squares.stride, window.squareCorners))
        return nullptr;
    window.area = static_cast<uint32_t>(d.width) * static_cast<uint32_t>(d.height);
    return &window;
}

const SplitView* FlatCascade::splitView(CandidateIterator first, size_t n, const IntegralView& I,
                                        const DeviationWindow* window, BoundBuffer& buffer, SplitView& view) const {
#if defined(QV_SIMD_X86)
    // Rows of windows two pixels apart read split rows (see splitStride): one load per corner for
    // eight lanes instead of two and a shuffle.
    if (!(n >= kSplitWindows && first[1].y == first[0].y && first[1].x - first[0].x == 2 && integral_->channels == 1 &&
          (!window || squares_->channels == 1)))
        return nullptr;
    const std::vector<Stump>& stumps = layout_->stumps;
    const std::ptrdiff_t stride = splitStride(I.stride);
    bool bound = buffer.splitStride == stride;
    if (!bound) {
        bound = bindStumps(stumps, stride, 0, buffer.split[0]) && bindStumps(stumps, stride, 1, buffer.split[1]);
        buffer.splitStride = bound ? stride : -1;
    }
    if (!bound) return nullptr;
    const auto splitOf = [](const MinImg* image, const IntegralView& from, std::vector<uint8_t>& rowsOut) {
        const std::ptrdiff_t s = splitStride(from.stride);
        rowsOut.resize(static_cast<size_t>(s) * static_cast<size_t>(image->height));
        flat::splitRows(from, image->width, image->height, s, rowsOut.data());
        return s;
    };
    view.sumsStride = splitOf(integral_, I, buffer.sums);
    view.sums = buffer.sums.data();
    view.flat[0] = buffer.split[0].data();
    view.flat[1] = buffer.split[1].data();
    if (window) {
        view.squaresStride = splitOf(squares_, window->squares, buffer.squares);
        view.squares = buffer.squares.data();
        const Rect<int>& d = layout_->deviationRect;
        bool fits = window->area <= (1u << 16);
        for (int parity = 0; parity < 2; ++parity)
            fits = fits && splitCornerOffsets(d, view.sumsStride, parity, view.sumCorners[parity]) &&
                   splitCornerOffsets(d, view.squaresStride, parity, view.squareCorners[parity]);
        view.deviationEight = fits;
    }
    return &view;
#else
    (void)first, (void)n, (void)I, (void)window, (void)buffer, (void)view;
    return nullptr;
#endif
}

bool FlatCascade::evaluate(CandidateIterator first, CandidateIterator last, const ChunkRunner* rows,
                           bool replay) const {
    const IntegralView I = integralView(integral_);
    if (!I || !layout_ || layout_->stages.empty()) return false;
    BufferLease lease(bound_.get());
    BoundBuffer& buffer = lease.buffer();
    if (!bindBuffer(buffer, I.stride)) return false;
    DeviationWindow deviation{};
    const DeviationWindow* window = nullptr;
    if (layout_->deviation && !(window = deviationWindow(I.stride, deviation))) return false;

    const std::vector<uint32_t>& stages = layout_->stages;
    const size_t n = static_cast<size_t>(last - first);
    const VectorStages vector(buffer.stumps.data(), stages, window != nullptr);
    SplitView split;
    const SplitView* const splitRows =
        vector.eightWide && vector.wide[0] ? splitView(first, n, I, window, buffer, split) : nullptr;
    const WindowRun run{
        first,     I,     buffer.stumps.data(), stages.data(), static_cast<uint32_t>(stages.size() - 1), window,
        splitRows, vector};
    if (rows && n >= kParallelWindows)
        rows->run(n, run);
    else
        run(0, n);
    if (replay) replayPartitions(first, last);
    return true;
}

void FlatCascade::replayPartitions(CandidateIterator first, CandidateIterator last) const {
    // The staged walk partitions the survivors before each stage; a window stopped by stage i - 1
    // is exactly one that scored 0 or less there.
    const uint32_t lastStage = static_cast<uint32_t>(layout_->stages.size() - 1);
    CandidateIterator cur = first;
    for (uint32_t i = 1; i <= lastStage; ++i)
        cur =
            partitionCandidates(cur, last, [i](const ObjectCandidate& c) { return c.stage < static_cast<int32_t>(i); });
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
