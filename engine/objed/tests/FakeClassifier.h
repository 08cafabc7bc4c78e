/*
 * Answers scoring calls from a function of the window centre and notes them in a log held by
 * shared pointer. A test that keeps its own handle can still read the log after the classifier has
 * moved into a composite, and clones write to the same one. The fast path folds values into the
 * candidates in place; the vector path scores its groups itself and passes the singles to the fast
 * path. The free helpers build fresh candidates and child lists.
 */
#pragma once
// A scripted leaf for composite-kind tests: its value depends on the window centre, and it
// records how it was called.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/objed/Classifier.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed::test {

struct FakeLog {
    int evaluateCalls = 0;
    std::vector<std::vector<int>> fastCalls;  // the candidates' x of each evaluateFast call
    // Runs parallel to fastCalls: entry i is the logic of fast call i.
    std::vector<UpdateScoreLogic> logics;
};

class FakeClassifier final : public Classifier {
public:
    using Value = std::function<float(int x, int y)>;
    // The default log is made anew per construction, so fakes share one only when it is passed in.
    FakeClassifier(Value value, bool result = true, std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>())
        : value_(std::move(value)), result_(result), log_(std::move(log)) {}

    static std::unique_ptr<Classifier> constant(float v, bool result = true,
                                                std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>()) {
        return std::make_unique<FakeClassifier>([v](int, int) { return v; }, result, std::move(log));
    }

    int width() const override { return 24; }
    int height() const override { return 24; }
    bool prepare(ImagePool*) override { return true; }
    // The score is written even when the scripted result is false.
    bool evaluate(float* score, int x, int y) const override {
        ++log_->evaluateCalls;
        *score = value_(x, y);
        return result_;
    }
    std::set<std::string> preprocs() const override { return {"gray"}; }
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override {
        std::vector<int> xs;
        for (auto c = first; c != last; ++c) {
            xs.push_back(c->x);
            c->score = updateScore(c->score, value_(c->x, c->y), logic);
        }
        // An empty range is logged too, as an empty list.
        log_->fastCalls.push_back(xs);
        log_->logics.push_back(logic);
        return result_;
    }
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override {
        // Lane k is the window at x + k: a group at x = 8 scores 8, 9, 10 and 11. Groups leave no
        // trace in the log.
        for (auto g = first4; g != last4; ++g)
            for (int k = 0; k < 4; ++k) g->scores[k] = updateScore(g->scores[k], value_(g->x + k, g->y), logic);
        evaluateFast(first, last, logic);
        return result_;
    }
    int serialize(std::ostream&) const override { return 0; }
    int serialize(nq::yajl::Emitter&) const override { return 0; }
    pb::objed::Classifier serializeToProtobuf() const override { return {}; }
    std::string type() const override { return "fake"; }
    Classifier* clone() const override { return new FakeClassifier(value_, result_, log_); }

    const std::shared_ptr<FakeLog>& log() const { return log_; }

private:
    Value value_;
    bool result_;
    std::shared_ptr<FakeLog> log_;
};

// Candidates at x = 0, 1, 2... on row 0, fresh (score 0, stage 0, not active).
inline std::vector<ObjectCandidate> candidates(int n) {
    std::vector<ObjectCandidate> v;
    for (int i = 0; i < n; ++i) v.emplace_back(i, 0, 0.f);
    return v;
}

template <typename... C>
detail::ChildList children(C&&... c) {
    // An initializer list would copy its elements, which the move-only pointers from constant()
    // forbid, so they are pushed one by one in argument order.
    detail::ChildList list;
    (list.push_back(std::forward<C>(c)), ...);
    return list;
}

}  // namespace objed::test
