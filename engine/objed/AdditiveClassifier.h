#pragma once
// "additiveClassifier": the sum of the children's scores. evaluateFast runs the first child with
// Set and later ones with Add on the whole range; the window grows with expand.

#include "engine/objed/CompositeClassifier.h"

namespace objed {

class AdditiveClassifier final : public CompositeKind<AdditiveClassifier> {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit AdditiveClassifier(const pb::objed::Classifier& message);
    AdditiveClassifier(int width, int height, ChildList children);

    bool canBeExpanded(double scale) const override;
    bool expand(double scale) override;
    bool evaluate(float* score, int x, int y) const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    // The children before "type", "width" and "height".
    int serialize(nq::yajl::Emitter& emitter) const override;
    using CompositeClassifier::serialize;
};

}  // namespace objed
