#pragma once
// Shared parts of the composite kinds (internal to the object detector).

#include <algorithm>
#include <set>
#include <string>

#include "engine/objed/CompositeClassifier.h"

namespace objed::detail {

// The factory without model validation: for composites building the children of a tree that
// was validated as a whole. Null for an unknown type.
Classifier* createClassifierUnchecked(const pb::objed::Classifier& message);

// Every child of the message that the factory knows, in order.
ChildList buildChildren(const pb::objed::Classifier& message);

// prepare() of every child, also after a false result; the AND (true without children).
bool prepareAll(const ChildList& children, ImagePool* pool);
std::set<std::string> preprocsOf(const ChildList& children);
ChildList cloneAll(const ChildList& children);
// Appends each child's serializeToProtobuf() to message.children.
void appendChildren(const ChildList& children, pb::objed::Classifier& message);
// "clList": an array of the children's objects; the first negative status ends it.
int emitChildList(const ChildList& children, nq::yajl::Emitter& emitter);

// Four-wide helpers.
void zeroScores(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first, CandidateIterator last);
// First child with `firstLogic`, later ones with `laterLogic`, all on both ranges; the AND.
bool vectorAllChildren(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                       CandidateIterator first, CandidateIterator& last, UpdateScoreLogic firstLogic,
                       UpdateScoreLogic laterLogic);
// The staged four-wide walk of the cascade (stopsAtScoreAboveZero = false: a window stops at a
// score <= 0) and of the parallel kind (true: a window stops at a score > 0).
bool vectorStages(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                  CandidateIterator first, CandidateIterator& last, bool stopsAtScoreAboveZero);

// Where splitLanes put the candidates: singles [first, split) are front, [split, last) back;
// groups [first4, aEnd) mostly front, [aEnd, bEnd) mostly back, [bEnd, last4) mixed.
struct LaneSplit {
    Candidate4Iterator aEnd, bEnd;
    CandidateIterator split;
};

// Splits the candidates by score into a front and a back part (`front` and `back` both given, so
// that a NaN score may belong to neither). A group with at least three active lanes of one part
// stays a group of that part; its odd lanes and every lane of a mixed group leave as single
// candidates: front lanes are inserted at the split, back lanes appended behind `last` (which
// needs room for four per group). A lane that leaves writes only x, y and score.
template <class Front, class Back>
LaneSplit splitLanes(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first,
                     CandidateIterator& last, Front front, Back back) {
    const auto activeLanes = [](const ObjectCandidate4& g, auto pred) {
        int n = 0;
        for (int k = 0; k < 4; ++k) n += (g.active[k] && pred(g.scores[k])) ? 1 : 0;
        return n;
    };
    CandidateIterator split =
        partitionCandidates(first, last, [&](const ObjectCandidate& c) { return front(c.score); });
    const Candidate4Iterator aEnd =
        partitionCandidates(first4, last4, [&](const ObjectCandidate4& g) { return activeLanes(g, front) >= 3; });
    const Candidate4Iterator bEnd =
        partitionCandidates(aEnd, last4, [&](const ObjectCandidate4& g) { return activeLanes(g, back) >= 3; });
    const auto appendBack = [&](ObjectCandidate4& g, int k) {
        last->x = static_cast<int16_t>(g.x + k);
        last->y = g.y;
        last->score = g.scores[k];
        g.active[k] = false;
        ++last;
    };
    const auto insertFront = [&](ObjectCandidate4& g, int k) {
        std::move_backward(split, last, last + 1);
        split->x = static_cast<int16_t>(g.x + k);
        split->y = g.y;
        split->score = g.scores[k];
        g.active[k] = false;
        ++split;
        ++last;
    };
    for (auto g = first4; g != aEnd; ++g)
        for (int k = 0; k < 4; ++k)
            if (g->active[k] && back(g->scores[k])) appendBack(*g, k);
    for (auto g = aEnd; g != bEnd; ++g)
        for (int k = 0; k < 4; ++k)
            if (g->active[k] && front(g->scores[k])) insertFront(*g, k);
    for (auto g = bEnd; g != last4; ++g)
        for (int k = 0; k < 4; ++k)
            if (g->active[k]) front(g->scores[k]) ? insertFront(*g, k) : appendBack(*g, k);
    return {aEnd, bEnd, split};
}

}  // namespace objed::detail
