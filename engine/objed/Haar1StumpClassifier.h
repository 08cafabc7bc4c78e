#pragma once
// "haar1StumpClassifier": one rectangle sum compared with threshold x area; the window scores
// values[0] when the test holds, else values[1] (evaluate compares unsigned, the fast paths signed).

#include "engine/objed/Classifier.h"
#include "engine/objed/HaarSupport.h"

namespace objed {

class Haar1StumpClassifier final : public Classifier {
public:
    // Reads rects[0], preprocs[0], threshold and values[0..1]; the factory has checked that they
    // exist.
    explicit Haar1StumpClassifier(const pb::objed::Classifier& message);
    ~Haar1StumpClassifier() override;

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
    Haar1StumpClassifier() = default;
    float value(const detail::IntegralView& I, int x, int y, detail::Arith arith) const;
    void computeArea();

    const MinImg* integral_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::string preproc_;
    float values_[2] = {0.f, 0.f};
    Rect<int> rect_;
    int32_t area_ = 0;
    int32_t threshold_ = 0;
};

}  // namespace objed
