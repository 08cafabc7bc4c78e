#pragma once
// "cascadeClassifier": the children are stages; a window stops at the first stage scoring it 0 or
// less. evaluateFast partitions the range before each stage so that the survivors stand together
// at its end, and marks each candidate with the stage that stopped it (or the last stage and
// active when it got through).

#include "engine/objed/CompositeClassifier.h"
#include "engine/objed/detail/FlatCascade.h"

namespace objed {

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

private:
    bool evaluateStaged(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const;

    // Stages of Haar stumps, flattened at prepare and expand; empty for other trees.
    detail::FlatCascade flat_;
};

}  // namespace objed
