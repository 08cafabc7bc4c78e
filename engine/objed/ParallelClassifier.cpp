/*
 * Scores windows against alternative children, singly or as a range; a score above 0 settles a
 * window and spares it the remaining children. In evaluate and evaluateFast, a child's failure
 * makes the result false, and so does having no children.
 */
#include "engine/objed/ParallelClassifier.h"

#include "engine/objed/detail/CompositeSupport.h"

namespace objed {

namespace {
constexpr const char* kParallelType = "parallelClassifier";
}

ParallelClassifier::ParallelClassifier(const pb::objed::Classifier& message) : CompositeKind(kParallelType, message) {}

ParallelClassifier::ParallelClassifier(int width, int height, ChildList children)
    : CompositeKind(kParallelType, width, height, std::move(children)) {}

bool ParallelClassifier::evaluate(float* score, int x, int y) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    if (n <= 5) {
        // A few alternatives stop at the first failure or acceptance.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!children_[i]->evaluate(score, x, y)) return false;
            if (*score > 0) return true;
        }
        return children_[n - 1]->evaluate(score, x, y);
    }
    *score = -1e-6f;
    // Beyond five children a failure does not end the search: ok remembers it while later children
    // may still accept the window.
    bool ok = true;
    for (const auto& child : children_) {
        ok = child->evaluate(score, x, y) && ok;
        if (!(*score <= 0)) break;  // accepted, or NaN
    }
    return ok;
}

bool ParallelClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    bool ok = children_[0]->evaluateFast(first, last, logic);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        // Accepted windows move ahead of cur and keep their score. With scores {-1, 2, -3} the 2
        // is swapped to the front and the next child gets the other two.
        cur = partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score > 0; });
        ok = children_[i]->evaluateFast(cur, last, logic) && ok;
    }
    return ok;
}

bool ParallelClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                            CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    return detail::vectorStages(children_, first4, last4, first, last, true);
}

}  // namespace objed
