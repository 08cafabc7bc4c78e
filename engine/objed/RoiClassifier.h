#pragma once
// "roiClassifier": +1 when the window lies inside the object region and each edge midpoint lies
// inside its border region, all given as fractions of the pool's base image size; else -1.

#include "engine/objed/Classifier.h"
#include "engine/objed/Rect.h"

struct MinImg;

namespace objed {

class RoiClassifier final : public Classifier {
public:
    // Regions by role "o", "l", "t", "r", "b"; unnamed regions are the whole image.
    explicit RoiClassifier(const pb::objed::Classifier& message);

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    bool evaluate(float* score, int x, int y) const override;
    std::set<std::string> preprocs() const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    // evaluate's tests split by what they read: on a prepared pool, the window centred at (x, y)
    // scores 1 when the tests of its column x and those of its row y hold, else -1.
    bool prepared() const { return base_ != nullptr; }
    bool columnInside(int x) const;
    bool rowInside(int y) const;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    Classifier* clone() const override;

private:
    RoiClassifier() = default;

    int width_ = 0;
    int height_ = 0;
    const MinImg* base_ = nullptr;
    // Object, left, top, right and bottom regions.
    Rect<double> regions_[5] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
};

}  // namespace objed
