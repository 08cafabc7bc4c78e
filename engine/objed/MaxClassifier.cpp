/*
 * Gives a window the score of its best child, either for one position or for a range of
 * candidates. In the range forms the candidates' own scores hold the running maximum, so the
 * update logic passed by the caller is ignored.
 */
#include "engine/objed/MaxClassifier.h"

#include <limits>

#include "engine/objed/detail/CompositeSupport.h"

namespace objed {

namespace {
constexpr const char* kMaxType = "maxClassifier";
}

MaxClassifier::MaxClassifier(const pb::objed::Classifier& message) : CompositeKind(kMaxType, message) {}

MaxClassifier::MaxClassifier(int width, int height, ChildList children)
    : CompositeKind(kMaxType, width, height, std::move(children)) {}

bool MaxClassifier::evaluate(float* score, int x, int y) const {
    float s = std::numeric_limits<float>::lowest();
    bool ok = true;
    for (const auto& child : children_) {
        float v = std::numeric_limits<float>::lowest();
        ok = child->evaluate(&v, x, y) && ok;
        // A NaN score compares false and cannot become the maximum: scores of -3, NaN and -1 give
        // -1.
        if (v > s) s = v;
    }
    *score = s;
    return ok;
}

bool MaxClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    // Without children no Set pass would run and old scores would remain, so they become 0, where
    // evaluate gives the lowest float.
    if (children_.empty()) {
        for (auto c = first; c != last; ++c) c->score = 0.f;
        return true;
    }
    bool ok = true;
    for (size_t i = 0; i < children_.size(); ++i)
        ok = children_[i]->evaluateFast(first, last, i == 0 ? Set : Max) && ok;
    return ok;
}

bool MaxClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                       CandidateIterator& last, UpdateScoreLogic) const {
    if (children_.empty()) {
        detail::zeroScores(first4, last4, first, last);
        return true;
    }
    return detail::vectorAllChildren(children_, first4, last4, first, last, Set, Max);
}

}  // namespace objed
