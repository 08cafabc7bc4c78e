/*
 * Scores a window as a weighted sum, calling every child at the same position. Both constructors
 * leave children_ and weights_ equally long, and evaluate and addOwnFields rely on that pairing by
 * index, so neither list may change alone. The batch entry points return false without touching a
 * candidate's score.
 */
#include "engine/objed/LinearClassifier.h"

#include "engine/objed/detail/CompositeSupport.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

namespace {
constexpr const char* kType = "linearClassifier";
}

LinearClassifier::LinearClassifier(const pb::objed::Classifier& message)
    : CompositeKind(kType, message.width(), message.height(), {}) {
    for (int i = 0; i < message.children_size(); ++i) {
        Classifier* child = detail::createClassifierUnchecked(message.children(i));
        if (!child) continue;  // drops its weight too; later children keep their own index
        children_.emplace_back(child);
        // The factory refuses a model without a weight per child; direct construction takes 0.
        weights_.push_back(i < message.values_size() ? static_cast<float>(message.values(i)) : 0.f);
    }
}

LinearClassifier::LinearClassifier(int width, int height, ChildList children, std::vector<float> weights)
    : CompositeKind(kType, width, height, std::move(children)), weights_(std::move(weights)) {
    // Missing weights become 0 and surplus ones are cut: three children with weights {2, 5} end up
    // with {2, 5, 0}.
    weights_.resize(children_.size(), 0.f);
}

bool LinearClassifier::evaluate(float* score, int x, int y) const {
    float s = 0.f;
    bool ok = true;
    for (size_t i = 0; i < children_.size(); ++i) {
        float v = 0.f;
        // The call stands before && so that a failing child does not stop the later ones from
        // running. A child that fails without writing v adds 0 to the sum.
        ok = children_[i]->evaluate(&v, x, y) && ok;
        const float product = weights_[i] * v;
        s = s + product;
    }
    *score = s;
    return ok;
}

bool LinearClassifier::evaluateFast(CandidateIterator, CandidateIterator, UpdateScoreLogic) const { return false; }

bool LinearClassifier::evaluateFastVector(Candidate4Iterator, Candidate4Iterator&, CandidateIterator,
                                          CandidateIterator&, UpdateScoreLogic) const {
    return false;
}

void LinearClassifier::addOwnFields(pb::objed::Classifier& message) const {
    for (float w : weights_) message.add_values(static_cast<double>(w));
}

int LinearClassifier::serialize(std::ostream&) const { return -3; }

int LinearClassifier::serialize(nq::yajl::Emitter&) const { return -3; }

}  // namespace objed
