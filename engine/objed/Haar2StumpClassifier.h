#pragma once
// "haar2StumpClassifier": two rectangle means (or, normalized, sums) compared with an integer
// threshold; the window scores values[0] when the test holds, else values[1].

#include "engine/objed/Classifier.h"
#include "engine/objed/HaarSupport.h"

namespace objed {

class Haar2StumpClassifier final : public Classifier {
public:
    // Reads rects[0..1], preprocs[0], threshold, normalize and values[0..1]; the factory has
    // checked that they exist.
    explicit Haar2StumpClassifier(const pb::objed::Classifier& message);
    ~Haar2StumpClassifier() override;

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
    Haar2StumpClassifier() = default;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    void generateDividers();

    const MinImg* integral_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Rect<int> rects_[2];
    detail::MeanDivider dividers_[2];
    std::string preproc_;
    float values_[2] = {0.f, 0.f};
    bool normalize_ = false;
    int32_t threshold_ = 0;
};

}  // namespace objed
