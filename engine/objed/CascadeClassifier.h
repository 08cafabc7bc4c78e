#pragma once
// "cascadeClassifier": the children are stages; a window stops at the first stage scoring it 0 or
// less. evaluateFast partitions the range before each stage so that the survivors stand together
// at its end, and marks each candidate with the stage that stopped it (or the last stage and
// active when it got through).
//
// With `normalize` and a rectangle (offsets from the window's centre, like the stumps'), every
// window is normalised by its grey deviation over that rectangle, as Haar cascades are trained:
// the stages must be additive classifiers of two- and three-rectangle stumps (not normalized) on
// one pool image, and a stump's test holds when v >= (threshold / kDeviationThresholdUnits) *
// deviation, where v is m0 - m1 (two rectangles) or m0 - 2 m1 + m2 (three), m the exact means of
// its rectangles, and deviation is sqrt(N Q - S^2) / N over the N pixels of the rectangle (S the
// sum, Q the sum of squares; 1 / N for a flat window). Without the rectangle the switch is ignored.
//
// Leading region stages (a roiClassifier, or a maxClassifier of roiClassifiers: tests of where
// the window lies, reading no pool image) run first on their own; the Haar stages after them
// keep the fast path, and a deviation cascade may begin with them too.

#include "engine/objed/CompositeClassifier.h"
#include "engine/objed/detail/FlatCascade.h"

namespace objed {

// Stump thresholds of a deviation-normalised cascade are in these parts of the window's deviation.
constexpr int kDeviationThresholdUnits = 4096;

class CascadeClassifier final : public CompositeKind<CascadeClassifier> {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit CascadeClassifier(const pb::objed::Classifier& message);
    CascadeClassifier(int width, int height, ChildList children);
    // The copy is unbound, like its cloned children.
    CascadeClassifier(const CascadeClassifier& other);

    bool canBeExpanded(double scale) const override;
    bool expand(double scale) override;
    bool prepare(ImagePool* pool) override;
    bool evaluate(float* score, int x, int y) const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    // evaluateFast with the windows spread over `rows` when given (same result).
    bool evaluateFastOn(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic,
                        const detail::ChunkRunner* rows) const;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;

    bool deviationNormalized() const { return deviation_; }
    // How many of the first stages are region stages (see above), when a stage of another kind
    // follows them; else 0.
    size_t regionStages() const { return regionStages_; }

private:
    bool evaluateStaged(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const;
    // The leading region stages as the staged walk runs them, then the flat layout on their
    // survivors; false when the layout cannot run (the range is then to be walked again).
    bool evaluateRegionsThenFlat(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic,
                                 const detail::ChunkRunner* rows, bool& ok) const;

    // Stages of Haar stumps, flattened at prepare and expand; empty for other trees.
    detail::FlatCascade flat_;
    bool deviation_ = false;
    Rect<int> deviationRect_;
    size_t regionStages_ = 0;
    const MinImg* squares_ = nullptr;  // bound at prepare

    void rebuildFlat();
    int emitOwnFields(nq::yajl::Emitter& emitter) const override;
    void addOwnFields(pb::objed::Classifier& message) const override;
};

}  // namespace objed
