/*
 * Scores a window as the plain sum of its children's scores, for one window or a range. In the
 * range paths the first child overwrites each candidate's score and later children add to it, so
 * the caller's logic is ignored and the old score is lost. With no children, every path gives 0
 * and reports success.
 */
#include "engine/objed/AdditiveClassifier.h"

#include "engine/json/Emitter.h"
#include "engine/objed/detail/CompositeSupport.h"

namespace objed {

namespace {
constexpr const char* kType = "additiveClassifier";
}

AdditiveClassifier::AdditiveClassifier(const pb::objed::Classifier& message) : CompositeKind(kType, message) {}

AdditiveClassifier::AdditiveClassifier(int width, int height, ChildList children)
    : CompositeKind(kType, width, height, std::move(children)) {}

bool AdditiveClassifier::canBeExpanded(double scale) const { return canExpandChildren(scale); }

bool AdditiveClassifier::expand(double scale) {
    // Asked before any child is touched, so a refusal leaves the tree as it was.
    if (children_.empty() || !canBeExpanded(scale)) return false;
    expandChildren(scale);
    return true;
}

bool AdditiveClassifier::evaluate(float* score, int x, int y) const {
    float s = 0.f;
    bool ok = true;
    for (const auto& child : children_) {
        float v = 0.f;
        // The child call stands before `ok`, so a failure never skips later children; `v` starts
        // at 0 for a child that fails without writing.
        ok = child->evaluate(&v, x, y) && ok;
        s += v;
    }
    *score = s;
    return ok;
}

bool AdditiveClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    if (children_.empty()) {
        for (auto c = first; c != last; ++c) c->score = 0.f;
        return true;
    }
    bool ok = true;
    // Children scoring 0.5 and -0.2 turn an old score of 9 into 0.3.
    for (size_t i = 0; i < children_.size(); ++i)
        ok = children_[i]->evaluateFast(first, last, i == 0 ? Set : Add) && ok;
    return ok;
}

bool AdditiveClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                            CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    if (children_.empty()) {
        detail::zeroScores(first4, last4, first, last);
        return true;
    }
    return detail::vectorAllChildren(children_, first4, last4, first, last, Set, Add);
}

int AdditiveClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    const int status = emitChildren(emitter);
    if (status < 0) return status;
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    return 0;
}

}  // namespace objed
