#pragma once
// Candidate windows as the classifiers' fast paths score them, and how a leaf's value folds
// into a candidate's score.

#include <cstdint>
#include <utility>
#include <vector>

namespace objed {

// One candidate window, named by its centre in the scaled image.
struct ObjectCandidate {
    int16_t x = 0;
    int16_t y = 0;
    float score = 0.f;
    int32_t stage = 0;    // cascade stage that stopped it, or the last stage when it got through
    bool active = false;  // set by cascades for candidates that reach their last stage

    ObjectCandidate() = default;
    ObjectCandidate(int x_, int y_, float score_)
        : x(static_cast<int16_t>(x_)), y(static_cast<int16_t>(y_)), score(score_) {}

    static bool IsScorePositive(const ObjectCandidate& c) { return c.score > 0; }
    static bool IsActive(const ObjectCandidate& c) { return c.active; }
};

// Four horizontally adjacent windows: lane k is centred at (x + k, y).
struct ObjectCandidate4 {
    int16_t x = 0;
    int16_t y = 0;
    float scores[4] = {0.f, 0.f, 0.f, 0.f};
    bool active[4] = {false, false, false, false};
};

using CandidateIterator = std::vector<ObjectCandidate>::iterator;
using Candidate4Iterator = std::vector<ObjectCandidate4>::iterator;

// How a computed value v folds into a score s. Values other than Add and Max act as Set.
enum UpdateScoreLogic : int { Add = 0, Max = 1, Set = 2 };

inline float updateScore(float s, float v, UpdateScoreLogic logic) {
    switch (logic) {
        case Add:
            return s + v;
        case Max:
            return v > s ? v : s;
        default:
            return v;
    }
}

}  // namespace objed

namespace objed {

// The two-ended partition the composite kinds use: a front cursor skips candidates that satisfy
// `pred`, a back cursor skips those that fail it, the two they stop at are swapped. Returns the
// split point. Neither part keeps its order; all members of a candidate move together.
template <typename It, typename Pred>
It partitionCandidates(It first, It last, Pred pred) {
    while (true) {
        while (true) {
            if (first == last) return first;
            if (!pred(*first)) break;
            ++first;
        }
        --last;
        while (true) {
            if (first == last) return first;
            if (pred(*last)) break;
            --last;
        }
        std::swap(*first, *last);
        ++first;
    }
}

}  // namespace objed
