#pragma once
// "parallelClassifier": the children are alternatives; a window stops at the first child scoring
// it above 0. evaluateFast partitions before each child so the windows not yet accepted stand
// together at the end of the range.

#include "engine/objed/CompositeClassifier.h"

namespace objed {

class ParallelClassifier final : public CompositeKind<ParallelClassifier> {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit ParallelClassifier(const pb::objed::Classifier& message);
    ParallelClassifier(int width, int height, ChildList children);

    bool evaluate(float* score, int x, int y) const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
};

}  // namespace objed
