// The flat cascade's layout: the stumps of prepared additive stages, and its binding to a pool.
#include "engine/objed/detail/FlatCascade.h"

#include <libdivide.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/objed/AdditiveClassifier.h"
#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Haar2StumpClassifier.h"
#include "engine/objed/Haar3StumpClassifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/FlatStumps.h"
#include "engine/objed/detail/HaarSupport.h"

namespace objed::detail {
namespace {

// Flattens additive stages of two- and three-rectangle stumps into one array of plain records plus
// the end index of each stage, so that the walk over windows needs no virtual calls. Building
// checks every stump as it copies it and publishes the layout only when all of them fit, so a
// failed build leaves the cascade cleared. The layout holds rectangles, not pixel offsets, which
// lets one layout be shared and attached to another pool's integral images by rebinding.
template <class Haar, int N>
bool addStump(const Haar& haar, FlatCascade::Stump& out) {
    const uint32_t threshold = static_cast<uint32_t>(haar.payload().threshold);
    for (int i = 0; i < N; ++i) out.rects[i] = haar.rect(i);
    out.pass = haar.payload().values[0];
    out.fail = haar.payload().values[1];
    // Normalized stumps compare raw sums, as in 255 s0 > threshold (s0 + s1 + 1), so they need no
    // dividers.
    if (haar.normalized()) {
        out.kind = N == 2 ? FlatCascade::Sums2 : FlatCascade::Sums3;
        out.threshold = threshold;
        return true;
    }
    for (int i = 0; i < N; ++i) {
        const uint32_t area = haar.divider(i).area();
        if (area < 2) return false;  // outside the branch-free divider's range
        // divide() replays this quotient from magic and shift: area 4 gives magic 0 and shift 1,
        // so 20 becomes (20 >> 1) >> 1 = 5.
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
        // Area 1 is fine here, unlike in addStump, since a reciprocal replaces the divider.
        if (area == 0) return false;
        out.inverse[i] = 1.f / static_cast<float>(area);
    }
    out.kind = N == 2 ? FlatCascade::Deviation2 : FlatCascade::Deviation3;
    // A payload threshold of kDeviationThresholdUnits becomes 1.0, one window deviation; valueAt
    // scales it by the window's own.
    out.deviations = static_cast<float>(haar.payload().threshold) / static_cast<float>(kDeviationThresholdUnits);
    out.pass = haar.payload().values[0];
    out.fail = haar.payload().values[1];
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
    // The first stump fixes the integral and its preprocessing; each later one must match both,
    // because a single image serves the whole walk.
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
        // Ends are cumulative and count from firstStage: stages of 3 and 5 stumps store 3 and 8,
        // so the second runs over stumps 3 to 7.
        layout->stages.push_back(static_cast<uint32_t>(layout->stumps.size()));
    }
    // Still null when no stump was seen, for example with firstStage past the last stage.
    if (!integral) return false;
    layout_ = std::move(layout);
    integral_ = integral;
    // Bound stumps are redone only when the row stride changes, so a new layout must not inherit a
    // buffer filled from the old one.
    bound_ = std::make_shared<BoundBuffer>();
    if (deviation) squares_ = deviation->squares;
    return true;
}

bool FlatCascade::rebind(ImagePool* pool) {
    integral_ = layout_ ? bindIntegral(pool, layout_->preproc) : nullptr;
    squares_ = layout_ && layout_->deviation && pool ? pool->squaredIntegral(layout_->preproc) : nullptr;
    // A null layout_ leaves integral_ null, so the first test guards the dereference. Failure
    // drops the layout too: only build() or assignment brings it back.
    if (!integral_ || (layout_->deviation && !squares_)) clear();
    return integral_ != nullptr;
}

FlatCascade FlatCascade::unbound() const {
    FlatCascade copy;
    copy.layout_ = layout_;
    // A buffer of its own keeps the copy from competing with the source for the busy flag.
    copy.bound_ = std::make_shared<BoundBuffer>();
    return copy;
}

}  // namespace objed::detail
