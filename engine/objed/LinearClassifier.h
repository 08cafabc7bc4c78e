#pragma once
// "linearClassifier": the weighted sum of the children's scores (weight i from values[i]; a dropped
// child drops its weight). Has no fast path and no JSON form.

#include "engine/objed/CompositeClassifier.h"

namespace objed {

class LinearClassifier final : public CompositeKind<LinearClassifier> {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit LinearClassifier(const pb::objed::Classifier& message);
    LinearClassifier(int width, int height, ChildList children, std::vector<float> weights);

    bool evaluate(float* score, int x, int y) const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    // No JSON form: -3 and nothing written.
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;

    const std::vector<float>& weights() const { return weights_; }

private:
    void addOwnFields(pb::objed::Classifier& message) const override;

    std::vector<float> weights_;
};

}  // namespace objed
