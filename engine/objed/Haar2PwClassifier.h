#pragma once
// "haar2PwClassifier": a feature value in 0..255 from two rectangle means (or, normalized, sums)
// selects one of the bins (equal steps of 256 / bin count); that bin is the score.

#include "engine/objed/Classifier.h"
#include "engine/objed/HaarSupport.h"

namespace objed {

class Haar2PwClassifier final : public Classifier {
public:
    // Reads rects[0..1], preprocs[0], normalize and all values as bins; the factory has checked
    // that they exist.
    explicit Haar2PwClassifier(const pb::objed::Classifier& message);
    ~Haar2PwClassifier() override;

    bool canBeExpanded(double scale) const override;
    bool expand(double scale) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    // False (score untouched) while the bound integral has no pixels.
    bool evaluate(float* score, int x, int y) const override;
    std::set<std::string> preprocs() const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    // With normalize the bin index is the integer quotient (S0 * bins) / (S0 + S1 + 1).
    bool evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                      UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    Classifier* clone() const override;

private:
    Haar2PwClassifier() = default;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    int64_t featureValue(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    void generateDividers();

    const MinImg* integral_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Rect<int> rects_[2];
    detail::MeanDivider dividers_[2];
    std::string preproc_;
    std::vector<float> bins_;
    bool normalize_ = false;
};

}  // namespace objed
