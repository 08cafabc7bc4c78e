#pragma once
// "haar1PwClassifier": the mean of one rectangle (0..255) selects one of the bins (equal steps of
// 256 / bin count); that bin is the score.

#include "engine/objed/Classifier.h"
#include "engine/objed/HaarSupport.h"

namespace objed {

class Haar1PwClassifier final : public Classifier {
public:
    // Reads rects[0], preprocs[0] and all values as bins; the factory has checked that they exist.
    explicit Haar1PwClassifier(const pb::objed::Classifier& message);
    ~Haar1PwClassifier() override;

    bool canBeExpanded(double scale) const override;
    bool expand(double scale) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    // False (score untouched) while the bound integral has no pixels.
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

private:
    Haar1PwClassifier() = default;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    int64_t featureValue(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;

    const MinImg* integral_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::string preproc_;
    std::vector<float> bins_;
    Rect<int> rect_;
    detail::MeanDivider divider_;
};

}  // namespace objed
