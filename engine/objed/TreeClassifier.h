#pragma once
// "treeClassifier": a binary decision tree. The central classifier scores the window; a score
// above 0 sends it to the right subtree, any other (NaN included) to the left one, whose score
// then replaces the central one. A missing subtree leaves the central score standing.

#include <memory>

#include "engine/objed/Classifier.h"

namespace objed {

class TreeClassifier final : public Classifier {
public:
    // Children by role: "c" through the factory, "l" and "r" built as trees whatever their own
    // type; other roles are ignored, and a later child of a role replaces an earlier one.
    explicit TreeClassifier(const pb::objed::Classifier& message);
    TreeClassifier(int width, int height, std::unique_ptr<Classifier> central, std::unique_ptr<TreeClassifier> left,
                   std::unique_ptr<TreeClassifier> right);
    ~TreeClassifier() override;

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

    const Classifier* central() const { return central_.get(); }
    const TreeClassifier* left() const { return left_.get(); }
    const TreeClassifier* right() const { return right_.get(); }

private:
    int width_ = 0;
    int height_ = 0;
    // Null only for a tree built directly from a message without a usable central child; such a
    // tree scores nothing and every evaluation returns false (the factory refuses it).
    std::unique_ptr<Classifier> central_;
    std::unique_ptr<TreeClassifier> left_;
    std::unique_ptr<TreeClassifier> right_;
};

}  // namespace objed
