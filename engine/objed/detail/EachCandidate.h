#pragma once
// evaluateFast and evaluateFastVector for leaves that score one window at a time: every single
// candidate and every lane of every group through Kind::evaluate (a failed evaluation folds 0).

#include "engine/objed/ObjectCandidate.h"

namespace objed::detail {

template <class Kind>
bool evaluateEachCandidate(const Kind& kind, CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) {
    for (auto c = first; c != last; ++c) {
        float v = 0.f;
        kind.Kind::evaluate(&v, c->x, c->y);
        c->score = updateScore(c->score, v, logic);
    }
    return true;
}

template <class Kind>
bool evaluateEachCandidate(const Kind& kind, Candidate4Iterator first4, Candidate4Iterator last4,
                           CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) {
    for (auto g = first4; g != last4; ++g)
        for (int k = 0; k < 4; ++k) {
            float v = 0.f;
            kind.Kind::evaluate(&v, g->x + k, g->y);
            g->scores[k] = updateScore(g->scores[k], v, logic);
        }
    return evaluateEachCandidate(kind, first, last, logic);
}

}  // namespace objed::detail
