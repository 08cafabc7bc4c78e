#pragma once
// "meanClassifier": +1 when the floor mean of the whole window lies in a closed interval in each
// of several named pool images, else -1. No bounds checks: the caller keeps the window inside.

#include <string>
#include <vector>

#include "engine/objed/Classifier.h"
#include "engine/objed/Rect.h"

struct MinImg;

namespace objed {

class MeanClassifier final : public Classifier {
public:
    // One pool name per interval (preprocs[i] for intervals[i]); the factory refuses models with
    // fewer names or an empty window, direct construction takes the names that exist.
    explicit MeanClassifier(const pb::objed::Classifier& message);
    MeanClassifier(int width, int height, std::vector<Interval<int>> intervals, std::vector<std::string> names);

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    bool evaluate(float* score, int x, int y) const override;
    std::set<std::string> preprocs() const override;
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override;
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override;
    // No JSON form: -3 and nothing written.
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    Classifier* clone() const override;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Interval<int>> intervals_;
    std::vector<std::string> names_;
    std::vector<const MinImg*> integrals_;
};

}  // namespace objed
