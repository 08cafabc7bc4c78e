#pragma once
// A cascade whose stages are additive sums of two- and three-rectangle Haar stumps, laid out flat
// for its fast path (internal to the object detector). Each window runs through the stages on its
// own (no virtual call, corner offsets into the integral image computed once per call), and the
// stage-by-stage partitions of the staged evaluation are then replayed from the stage each window
// stopped at, so scores, stages, active flags and the order of the range come out exactly as the
// staged walk leaves them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/objed/CompositeClassifier.h"
#include "engine/objed/Rect.h"

struct MinImg;

namespace objed {
class ImagePool;
}

namespace objed::detail {

class ChunkRunner;
struct IntegralView;
namespace flat {
struct DeviationWindow;
struct SplitView;
}  // namespace flat

class FlatCascade {
public:
    // A cascade normalised by each window's grey deviation: over `rect` (offsets from the window's
    // centre), with the squared integral of the stumps' pool image.
    struct Deviation {
        Rect<int> rect;
        const MinImg* squares = nullptr;
    };
    // Takes the layout of prepared stages; false (and empty) when a stage is not an additive
    // classifier of two- and three-rectangle stumps bound to one integral image, or a mean of a
    // rectangle of area 0 or 1 would be needed. With `deviation` the stumps' tests are the
    // deviation tests (see CascadeClassifier.h; rectangles of area 0 and normalized stumps are
    // refused) and the squared integral must be given.
    // Stages before `firstStage` are left to the caller: the layout's stage 0 is that one.
    bool build(const ChildList& stages, const Deviation* deviation = nullptr, size_t firstStage = 0);
    // For a copy of the stages this was built from, prepared on `pool`: binds the same layout to
    // the integral image the stumps read there (and its squared integral); false (and empty) when
    // there is no layout.
    bool rebind(ImagePool* pool);
    // The layout without the integral image: what a copy of the stages shares.
    FlatCascade unbound() const;
    void clear();
    bool empty() const { return !layout_; }

    // The cascade's evaluateFast over [first, last); false when the integral image has no pixels
    // (the caller then takes the staged path). `rows`, when given, spreads the windows over workers.
    // Without `replay` each window gets its score, stage and active flag but the range keeps its
    // order (the staged walk's partitions are the caller's to replay).
    bool evaluate(CandidateIterator first, CandidateIterator last, const ChunkRunner* rows, bool replay = true) const;
    // The cascade's evaluate of the window centred at (x, y): each stage's sum starts from 0 and
    // the walk stops after a stage scoring 0 or less (`stopUnlessPositive`: also after NaN), the
    // score left being the last stage's sum. False when the integral image has no pixels.
    bool evaluateOne(float* score, int x, int y, bool stopUnlessPositive) const;

    enum Kind : uint8_t { Means2, Means3, Sums2, Sums3, Deviation2, Deviation3 };
    struct Stump {
        Rect<int> rects[3];
        uint32_t magic[3] = {0, 0, 0};  // floor division by each rectangle's area (branch-free form)
        uint8_t shift[3] = {0, 0, 0};
        Kind kind = Means2;
        uint32_t threshold = 0;  // sums: the stump's threshold; means: its test's right-hand side
        float pass = 0.f, fail = 0.f;
        float inverse[3] = {0.f, 0.f, 0.f};  // deviation tests: 1 / each rectangle's area
        float deviations = 0.f;              // deviation tests: the threshold in window deviations
    };
    struct Layout {
        std::vector<Stump> stumps;
        std::vector<uint32_t> stages;  // end of each stage's stumps
        std::string preproc;           // the pool image every stump reads
        bool deviation = false;
        Rect<int> deviationRect;
    };

    // The stumps bound to the integral image of the current call, kept for the next: a large
    // cascade's would otherwise be a fresh allocation (and page faults) on every call.
    struct BoundBuffer;

private:
    // The steps of evaluate: the stumps bound to the integral's row stride; the deviation tests'
    // rectangle in both integral images (null when it leaves 32-bit offsets); the split rows of
    // windows two pixels apart in a row (null when they do not apply); the staged walk's partitions.
    bool bindBuffer(BoundBuffer& buffer, std::ptrdiff_t stride) const;
    const flat::DeviationWindow* deviationWindow(std::ptrdiff_t stride, flat::DeviationWindow& window) const;
    const flat::SplitView* splitView(CandidateIterator first, size_t n, const IntegralView& I,
                                     const flat::DeviationWindow* window, BoundBuffer& buffer,
                                     flat::SplitView& view) const;
    void replayPartitions(CandidateIterator first, CandidateIterator last) const;

    std::shared_ptr<const Layout> layout_;
    std::shared_ptr<BoundBuffer> bound_;  // this object's own (copies make theirs)
    const MinImg* integral_ = nullptr;
    const MinImg* squares_ = nullptr;
};

}  // namespace objed::detail
