#pragma once
// "maxClassifier": the largest of the children's scores (the lowest finite float without children).
// evaluateFast runs the first child with Set and later ones with Max on the whole range.

#include "engine/objed/CompositeClassifier.h"

namespace objed {

class MaxClassifier final : public CompositeKind<MaxClassifier> {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit MaxClassifier(const pb::objed::Classifier& message);
    MaxClassifier(int width, int height, ChildList children);

    bool evaluate(float* score, int x, int y) const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
};

}  // namespace objed
