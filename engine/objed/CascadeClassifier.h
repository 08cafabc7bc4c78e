#pragma once
// "cascadeClassifier": the children are stages; a window stops at the first stage scoring it 0 or
// less. evaluateFast partitions the range before each stage so that the survivors stand together
// at its end, and marks each candidate with the stage that stopped it (or the last stage and
// active when it got through).

#include "engine/objed/CompositeSupport.h"

namespace objed {

class CascadeClassifier final : public Classifier {
public:
    // Builds the children through the factory (children of unknown kind are dropped). The factory
    // validates the whole tree first; direct construction does not.
    explicit CascadeClassifier(const pb::objed::Classifier& message);
    CascadeClassifier(int width, int height, detail::ChildList children);
    ~CascadeClassifier() override;

    bool canBeExpanded(double scale) const override;
    bool expand(double scale) override;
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
