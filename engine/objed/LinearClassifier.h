#pragma once
// "linearClassifier": the weighted sum of the children's scores (weight i from values[i]; a dropped
// child drops its weight). Has no fast path and no JSON form.

#include "engine/objed/CompositeSupport.h"

namespace objed {

class LinearClassifier final : public Classifier {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit LinearClassifier(const pb::objed::Classifier& message);
    LinearClassifier(int width, int height, detail::ChildList children, std::vector<float> weights);
    ~LinearClassifier() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    bool evaluate(float* score, int x, int y) const override;
    std::set<std::string> preprocs() const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    Classifier* clone() const override;

    const detail::ChildList& children() const { return children_; }
    const std::vector<float>& weights() const { return weights_; }

private:
    int width_ = 0;
    int height_ = 0;
    detail::ChildList children_;
    std::vector<float> weights_;
};

}  // namespace objed
