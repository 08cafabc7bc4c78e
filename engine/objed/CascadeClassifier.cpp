#include "engine/objed/CascadeClassifier.h"

#include "engine/objed/detail/CompositeSupport.h"

namespace objed {

namespace {
constexpr const char* kType = "cascadeClassifier";
}

CascadeClassifier::CascadeClassifier(const pb::objed::Classifier& message) : CompositeKind(kType, message) {}

CascadeClassifier::CascadeClassifier(int width, int height, ChildList children)
    : CompositeKind(kType, width, height, std::move(children)) {}

// The children are copies: the copy shares their flat layout, to be bound by prepare.
CascadeClassifier::CascadeClassifier(const CascadeClassifier& other)
    : CompositeKind(other), flat_(other.flat_.unbound()) {}

bool CascadeClassifier::prepare(ImagePool* pool) {
    const bool ok = CompositeKind::prepare(pool);
    if (flat_.empty() || !flat_.rebind(pool)) flat_.build(children_);
    return ok;
}

bool CascadeClassifier::canBeExpanded(double scale) const { return canExpandChildren(scale); }

bool CascadeClassifier::expand(double scale) {
    if (!canBeExpanded(scale)) return false;
    expandChildren(scale);
    flat_.build(children_);
    return true;
}

bool CascadeClassifier::evaluate(float* score, int x, int y) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    if (!flat_.empty() && flat_.evaluateOne(score, x, y, n > 5)) return true;
    if (n <= 5) {
        // Short cascades stop at the first failure or rejection.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!children_[i]->evaluate(score, x, y)) return false;
            if (*score <= 0) return true;
        }
        return children_[n - 1]->evaluate(score, x, y);
    }
    *score = 1e-6f;
    bool ok = true;
    for (const auto& child : children_) {
        ok = child->evaluate(score, x, y) && ok;
        if (!(*score > 0)) break;
    }
    return ok;
}

bool CascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    return evaluateFastOn(first, last, logic, nullptr);
}

bool CascadeClassifier::evaluateFastOn(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic,
                                       const detail::ChunkRunner* rows) const {
    if (!flat_.empty() && flat_.evaluate(first, last, rows)) return true;
    return evaluateStaged(first, last, logic);
}

bool CascadeClassifier::evaluateStaged(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    bool ok = children_[0]->evaluateFast(first, last, logic);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        const CandidateIterator split =
            partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score <= 0; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        ok = children_[i]->evaluateFast(split, last, logic) && ok;
        cur = split;
    }
    for (auto c = cur; c != last; ++c) {
        c->stage = static_cast<int32_t>(n - 1);
        c->active = true;
    }
    return ok;
}

bool CascadeClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                           CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    return detail::vectorStages(children_, first4, last4, first, last, false);
}

}  // namespace objed
