/*
 * Shared work for classifiers that own a list of children: building, preparing, cloning and
 * writing the list, and running it over candidates in groups of four plus singles. The two vector
 * runners differ in flow: vectorAllChildren shows each child all candidates, while vectorStages
 * narrows the range after each stage.
 */
#include "engine/objed/detail/CompositeSupport.h"

#include <algorithm>

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed::detail {

ChildList buildChildren(const pb::objed::Classifier& message) {
    ChildList children;
    children.reserve(static_cast<size_t>(message.children_size()));
    for (const auto& child : message.children()) {
        // A child that cannot be built is dropped, so the list may be shorter than the message's
        // and later children move up.
        if (Classifier* built = createClassifierUnchecked(child)) children.emplace_back(built);
    }
    return children;
}

bool prepareAll(const ChildList& children, ImagePool* pool) {
    bool ok = true;
    // The call comes before "&& ok" so that each child is prepared even after an earlier failure.
    // An empty list counts as prepared.
    for (const auto& child : children) ok = child->prepare(pool) && ok;
    return ok;
}

std::set<std::string> preprocsOf(const ChildList& children) {
    std::set<std::string> names;
    for (const auto& child : children) names.merge(child->preprocs());
    return names;
}

ChildList cloneAll(const ChildList& children) {
    ChildList copies;
    copies.reserve(children.size());
    for (const auto& child : children) copies.emplace_back(child->clone());
    return copies;
}

void appendChildren(const ChildList& children, pb::objed::Classifier& message) {
    for (const auto& child : children) *message.add_children() = child->serializeToProtobuf();
}

int emitChildList(const ChildList& children, nq::yajl::Emitter& emitter) {
    emitter.EmitKey("clList");
    nq::yajl::Emitter::ArrayScope array(emitter);
    for (const auto& child : children) {
        const int status = child->serialize(emitter);
        if (status < 0) return status;
    }
    return 0;
}

void zeroScores(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first, CandidateIterator last) {
    for (auto g = first4; g != last4; ++g) std::fill(std::begin(g->scores), std::end(g->scores), 0.f);
    for (auto c = first; c != last; ++c) c->score = 0.f;
}

bool vectorAllChildren(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                       CandidateIterator first, CandidateIterator& last, UpdateScoreLogic firstLogic,
                       UpdateScoreLogic laterLogic) {
    bool ok = true;
    for (size_t i = 0; i < children.size(); ++i) {
        // last4 and last are passed on by reference: if one child breaks groups up into singles,
        // the next starts from the updated ranges. firstLogic lets the first child treat old
        // scores differently from the rest, for instance Set followed by Add.
        ok = children[i]->evaluateFastVector(first4, last4, first, last, i == 0 ? firstLogic : laterLogic) && ok;
    }
    return ok;
}

bool vectorStages(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                  CandidateIterator first, CandidateIterator& last, bool stopsAtScoreAboveZero) {
    if (children.empty()) return false;
    // Explicit predicates both ways: a NaN score neither stops nor goes on.
    const auto stops = [stopsAtScoreAboveZero](float s) { return stopsAtScoreAboveZero ? s > 0 : s <= 0; };
    const auto goesOn = [stopsAtScoreAboveZero](float s) { return stopsAtScoreAboveZero ? s <= 0 : s > 0; };
    bool ok = children[0]->evaluateFastVector(first4, last4, first, last, Set);
    Candidate4Iterator cur4 = first4;
    CandidateIterator cur = first;
    for (size_t i = 1; i < children.size(); ++i) {
        const auto [aEnd, bEnd, split] = splitLanes(cur4, last4, cur, last, stops, goesOn);
        // Stopped candidates now lie before cur4 and cur, where later stages do not overwrite
        // their scores. Unless stopsAtScoreAboveZero is set, scores of -1 and 0 stop and 2 goes
        // on. last4 shrinks to bEnd because mixed groups have become singles.
        last4 = bEnd;
        cur4 = aEnd;
        cur = split;
        // Nothing is left to score, so the remaining stages are skipped.
        if (aEnd == bEnd && split == last) break;
        ok = children[i]->evaluateFastVector(cur4, last4, cur, last, Set) && ok;
    }
    return ok;
}

}  // namespace objed::detail
