#pragma once
// "softCascadeClassifier": the stages add up their scores; a window whose running sum falls below
// its stage's threshold stops there. A model whose stage and threshold counts differ scores
// nothing and every evaluation returns false.

#include <vector>

#include "engine/objed/CompositeClassifier.h"

namespace objed {

class SoftCascadeClassifier final : public CompositeKind<SoftCascadeClassifier> {
public:
    explicit SoftCascadeClassifier(const pb::objed::Classifier& message);
    SoftCascadeClassifier(int width, int height, ChildList stages, std::vector<float> thresholds);

    bool evaluate(float* score, int x, int y) const override;
    // The last threshold is not tested here: candidates reaching the last stage are active.
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;

private:
    // "thresholds" after the stages.
    int emitOwnFields(nq::yajl::Emitter& emitter) const override;
    void addOwnFields(pb::objed::Classifier& message) const override;

    std::vector<float> thresholds_;
};

}  // namespace objed
