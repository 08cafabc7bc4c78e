/*
 * Routes windows down a binary tree: the central classifier scores them, the sign of the score
 * picks a branch, and that branch scores them again. The single-window, range and four-lane paths
 * share one routing test, and the two bulk paths reorder candidates so that each branch gets a
 * contiguous range. Subtrees are trees themselves, so preparing, evaluating, cloning and
 * serializing all recurse through the same methods. Both output formats leave out absent parts.
 */
#include "engine/objed/TreeClassifier.h"

#include <algorithm>
#include <vector>

#include "engine/json/Emitter.h"
#include "engine/objed/detail/CompositeSupport.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {
namespace {

// All evaluation paths route through this test and so agree on the edge cases: a score of exactly
// 0 goes left.
bool goesRight(float score) { return score > 0; }

}  // namespace

TreeClassifier::TreeClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()) {
    for (int i = 0; i < message.children_size(); ++i) {
        // Roles pair with children by index, so children beyond the last role are ignored.
        if (i >= message.roles_size()) break;
        const std::string& role = message.roles(i);
        if (role == "c")
            central_.reset(detail::createClassifierUnchecked(message.children(i)));
        else if (role == "l")
            left_ = std::make_unique<TreeClassifier>(message.children(i));
        else if (role == "r")
            right_ = std::make_unique<TreeClassifier>(message.children(i));
    }
}

TreeClassifier::TreeClassifier(int width, int height, std::unique_ptr<Classifier> central,
                               std::unique_ptr<TreeClassifier> left, std::unique_ptr<TreeClassifier> right)
    : width_(width), height_(height), central_(std::move(central)), left_(std::move(left)), right_(std::move(right)) {}

TreeClassifier::~TreeClassifier() = default;

// The call stands before "&& ok" so that a failure in one part does not keep the other subtrees
// from being prepared. Without a central classifier the result is false, but the subtrees are
// still visited.
bool TreeClassifier::prepare(ImagePool* pool) {
    bool ok = central_ ? central_->prepare(pool) : false;
    if (left_) ok = left_->prepare(pool) && ok;
    if (right_) ok = right_->prepare(pool) && ok;
    return ok;
}

bool TreeClassifier::evaluate(float* score, int x, int y) const {
    if (!central_) return false;
    const bool r = central_->evaluate(score, x, y);
    // The score picks the branch even if the central call returned false, but then the branch is
    // not run and the central score stays. With a central score of 0.7 and a right subtree giving
    // -0.2, the window ends with -0.2.
    const TreeClassifier* branch = goesRight(*score) ? right_.get() : left_.get();
    if (!branch) return r;
    if (!r) return false;
    return branch->evaluate(score, x, y);
}

std::set<std::string> TreeClassifier::preprocs() const {
    std::set<std::string> names;
    if (central_) names = central_->preprocs();
    for (const TreeClassifier* sub : {left_.get(), right_.get()})
        if (sub) {
            const auto more = sub->preprocs();
            names.insert(more.begin(), more.end());
        }
    return names;
}

bool TreeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    if (!central_) return false;
    bool ok = central_->evaluateFast(first, last, Set);
    // Left-going candidates move to the front. Central scores 0.4, -1, 0 and 2 give the left
    // branch {-1, 0} and the right one {0.4, 2}. Set then lets each branch overwrite the central
    // scores, while a missing branch leaves them as they are.
    const CandidateIterator split =
        partitionCandidates(first, last, [](const ObjectCandidate& c) { return !goesRight(c.score); });
    if (left_) ok = left_->evaluateFast(first, split, Set) && ok;
    if (right_) ok = right_->evaluateFast(split, last, Set) && ok;
    return ok;
}

bool TreeClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                        CandidateIterator& last, UpdateScoreLogic) const {
    if (!central_) return false;
    bool ok = central_->evaluateFastVector(first4, last4, first, last, Set);
    const auto isLeft = [](float s) { return !goesRight(s); };
    const auto isRight = [](float s) { return goesRight(s); };
    // (a) mostly left, (b) mostly right, (c) mixed: every lane of (c) and the odd lanes of (a) and
    // (b) leave their groups as single candidates of their branch.
    const auto [aEnd, bEnd, split] = detail::splitLanes(first4, last4, first, last, isLeft, isRight);

    // The left branch may grow its singles behind `split`, over the right branch's: the right
    // branch works on copies (with room for its own growth) that are put back behind the left's.
    std::vector<ObjectCandidate4> rightGroups(aEnd, bEnd);
    // These copies must be taken before the left branch runs, since it may write over the
    // originals.
    std::vector<ObjectCandidate> rightSingles(split, last);
    const size_t rightCount = rightSingles.size();
    // A group that breaks up yields at most four singles, so four spare slots per group are
    // enough. With 3 singles and 2 groups the buffer holds 11 entries, and rLast starts at 3 to
    // mark the used part.
    rightSingles.resize(rightCount + 4 * rightGroups.size());
    auto r4Last = rightGroups.end();
    auto rLast = rightSingles.begin() + static_cast<std::ptrdiff_t>(rightCount);
    if (right_ && (!rightGroups.empty() || rightCount != 0))
        ok = right_->evaluateFastVector(rightGroups.begin(), r4Last, rightSingles.begin(), rLast, Set) && ok;

    // The left branch works in place; its end iterators are passed by reference and come back
    // moved if groups were broken up into singles.
    Candidate4Iterator l4Last = aEnd;
    CandidateIterator lLast = split;
    if (left_ && (first4 != aEnd || first != split))
        ok = left_->evaluateFastVector(first4, l4Last, first, lLast, Set) && ok;

    // The right results are joined directly behind the left ones, wherever those now end, and
    // last4 and last report the merged ranges to the caller. The caller's storage for singles
    // therefore needs room behind last for groups broken up in either branch.
    last4 = std::copy(rightGroups.begin(), r4Last, l4Last);
    last = std::copy(rightSingles.begin(), rLast, lLast);
    return ok;
}

int TreeClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int TreeClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    const std::pair<const char*, const Classifier*> parts[] = {
        {"centralCl", central_.get()}, {"leftCl", left_.get()}, {"rightCl", right_.get()}};
    for (const auto& [key, part] : parts) {
        if (!part) continue;
        emitter.EmitKey(key);
        // A negative status from a part ends the output at once and is handed to the caller.
        const int status = part->serialize(emitter);
        if (status < 0) return status;
    }
    return 0;
}

pb::objed::Classifier TreeClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    // These are the role letters the message constructor looks for, and a role is added along with
    // its child, which keeps the two lists aligned by index even if a part is absent.
    const std::pair<const char*, const Classifier*> parts[] = {
        {"c", central_.get()}, {"l", left_.get()}, {"r", right_.get()}};
    for (const auto& [role, part] : parts) {
        if (!part) continue;
        *message.add_children() = part->serializeToProtobuf();
        message.add_roles(role);
    }
    return message;
}

std::string TreeClassifier::type() const { return "treeClassifier"; }

Classifier* TreeClassifier::clone() const {
    std::unique_ptr<Classifier> c(central_ ? central_->clone() : nullptr);
    // The cast holds because a TreeClassifier's clone creates a TreeClassifier. Each copy is owned
    // by a unique_ptr straight away, so an exception in a later clone does not leak the earlier
    // ones.
    std::unique_ptr<TreeClassifier> l(left_ ? static_cast<TreeClassifier*>(left_->clone()) : nullptr);
    std::unique_ptr<TreeClassifier> r(right_ ? static_cast<TreeClassifier*>(right_->clone()) : nullptr);
    return new TreeClassifier(width(), height(), std::move(c), std::move(l), std::move(r));
}

}  // namespace objed
