#pragma once
// "parallelClassifier": the children are alternatives; a window stops at the first child scoring
// it above 0. evaluateFast partitions before each child so the windows not yet accepted stand
// together at the end of the range.

#include "engine/objed/CompositeSupport.h"

namespace objed {

class ParallelClassifier final : public Classifier {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit ParallelClassifier(const pb::objed::Classifier& message);
    ParallelClassifier(int width, int height, detail::ChildList children);
    ~ParallelClassifier() override;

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

private:
    int width_ = 0;
    int height_ = 0;
    detail::ChildList children_;
};

}  // namespace objed
