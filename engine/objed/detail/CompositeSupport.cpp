#include "engine/objed/detail/CompositeSupport.h"

#include <algorithm>

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed::detail {

ChildList buildChildren(const pb::objed::Classifier& message) {
    ChildList children;
    children.reserve(static_cast<size_t>(message.children_size()));
    for (const auto& child : message.children()) {
        if (Classifier* built = createClassifierUnchecked(child)) children.emplace_back(built);
    }
    return children;
}

bool prepareAll(const ChildList& children, ImagePool* pool) {
    bool ok = true;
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
    const auto activeLanes = [](const ObjectCandidate4& g, auto pred) {
        int n = 0;
        for (int k = 0; k < 4; ++k) n += (g.active[k] && pred(g.scores[k])) ? 1 : 0;
        return n;
    };

    bool ok = children[0]->evaluateFastVector(first4, last4, first, last, Set);
    Candidate4Iterator cur4 = first4;
    CandidateIterator cur = first;
    for (size_t i = 1; i < children.size(); ++i) {
        CandidateIterator split =
            partitionCandidates(cur, last, [&](const ObjectCandidate& c) { return stops(c.score); });
        const Candidate4Iterator aEnd = partitionCandidates(
            cur4, last4, [&](const ObjectCandidate4& g) { return activeLanes(g, stops) >= 3; });
        const Candidate4Iterator bEnd = partitionCandidates(
            aEnd, last4, [&](const ObjectCandidate4& g) { return activeLanes(g, goesOn) >= 3; });

        // A lane that leaves its group writes only x, y and score of its new single candidate.
        const auto appendGoing = [&](ObjectCandidate4& g, int k) {
            last->x = static_cast<int16_t>(g.x + k);
            last->y = g.y;
            last->score = g.scores[k];
            g.active[k] = false;
            ++last;
        };
        const auto insertStopped = [&](ObjectCandidate4& g, int k) {
            std::move_backward(split, last, last + 1);
            split->x = static_cast<int16_t>(g.x + k);
            split->y = g.y;
            split->score = g.scores[k];
            g.active[k] = false;
            ++split;
            ++last;
        };
        for (auto g = cur4; g != aEnd; ++g)
            for (int k = 0; k < 4; ++k)
                if (g->active[k] && goesOn(g->scores[k])) appendGoing(*g, k);
        for (auto g = aEnd; g != bEnd; ++g)
            for (int k = 0; k < 4; ++k)
                if (g->active[k] && stops(g->scores[k])) insertStopped(*g, k);
        for (auto g = bEnd; g != last4; ++g)
            for (int k = 0; k < 4; ++k)
                if (g->active[k]) stops(g->scores[k]) ? insertStopped(*g, k) : appendGoing(*g, k);

        last4 = bEnd;
        cur4 = aEnd;
        cur = split;
        if (aEnd == bEnd && split == last) break;
        ok = children[i]->evaluateFastVector(cur4, last4, cur, last, Set) && ok;
    }
    return ok;
}

}  // namespace objed::detail
