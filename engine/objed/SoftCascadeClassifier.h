#pragma once
// "softCascadeClassifier": the stages add up their scores; a window whose running sum falls below
// its stage's threshold stops there. A model whose stage and threshold counts differ scores
// nothing and every evaluation returns false.

#include <vector>

#include "engine/objed/CompositeSupport.h"

namespace objed {

class SoftCascadeClassifier final : public Classifier {
public:
    explicit SoftCascadeClassifier(const pb::objed::Classifier& message);
    SoftCascadeClassifier(int width, int height, detail::ChildList stages, std::vector<float> thresholds);
    ~SoftCascadeClassifier() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    bool evaluate(float* score, int x, int y) const override;
    std::set<std::string> preprocs() const override;
    // The last threshold is not tested here: candidates reaching the last stage are active.
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    Classifier* clone() const override;

private:
    detail::ChildList stages_;
    std::vector<float> thresholds_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace objed
