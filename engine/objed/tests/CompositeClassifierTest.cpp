// Composite kinds: the rules by which they combine their children, on scripted leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/objed/AdditiveClassifier.h"
#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/LinearClassifier.h"
#include "engine/objed/MaxClassifier.h"
#include "engine/objed/ParallelClassifier.h"
#include "engine/objed/tests/FakeClassifier.h"

namespace objed {
namespace {

using test::candidates;
using test::children;
using test::FakeClassifier;
using test::FakeLog;

// A leaf whose value is table[x] (0 for other columns).
std::unique_ptr<Classifier> byColumn(std::map<int, float> table,
                                     std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>()) {
    // The table is captured by copy because the classifier outlives this call. The result passed
    // on is true for any column, so a score of 0 or less here means a rejected window and not a
    // failed evaluation.
    return std::make_unique<FakeClassifier>(
        [table](int x, int) {
            auto it = table.find(x);
            return it == table.end() ? 0.f : it->second;
        },
        true, std::move(log));
}

TEST(CompositeClassifier, WithoutChildren_GiveTheirFixedAnswers) {
    float score = 42.f;
    // The lowest float is the neutral start of a maximum: any child's score would replace it. The
    // 42 put in before shows that the score is overwritten and not combined.
    MaxClassifier max(24, 24, {});
    EXPECT_TRUE(max.evaluate(&score, 0, 0));
    EXPECT_EQ(score, -3.4028235e38f);
    AdditiveClassifier additive(24, 24, {});
    EXPECT_TRUE(additive.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 0.f);
    LinearClassifier linear(24, 24, {}, {});
    score = 5.f;
    EXPECT_TRUE(linear.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 0.f);

    // The 7 must survive both calls: with no child to ask, these two kinds report failure and
    // leave the caller's score alone.
    score = 7.f;
    CascadeClassifier cascade(24, 24, {});
    EXPECT_FALSE(cascade.evaluate(&score, 0, 0));
    ParallelClassifier parallel(24, 24, {});
    EXPECT_FALSE(parallel.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 7.f);

    // Max and additive set every score to 0 whatever the logic; cascade and parallel touch nothing.
    auto c = candidates(3);
    for (auto& x : c) x.score = 9.f;
    EXPECT_TRUE(max.evaluateFast(c.begin(), c.end(), Add));
    for (const auto& x : c) EXPECT_EQ(x.score, 0.f);
    for (auto& x : c) x.score = 9.f;
    EXPECT_TRUE(additive.evaluateFast(c.begin(), c.end(), Max));
    for (const auto& x : c) EXPECT_EQ(x.score, 0.f);
    for (auto& x : c) x.score = 9.f;
    EXPECT_FALSE(cascade.evaluateFast(c.begin(), c.end(), Set));
    EXPECT_FALSE(parallel.evaluateFast(c.begin(), c.end(), Set));
    for (const auto& x : c) {
        EXPECT_EQ(x.score, 9.f);
        EXPECT_FALSE(x.active);
    }
}

TEST(CompositeClassifier, SingleWindowScores) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Classifier>()> make;
        float expected;
        bool result;
    };
    // In the two AND cases the failing child still counts: 1 + 1 gives 2 although the first child
    // returned false, and the maximum 3 comes from the child that failed. A false result therefore
    // neither stops the loop nor drops the score; it only turns the combined result false.
    const Case cases[] = {
        {"max of 2, -1",
         [] {
             return std::make_unique<MaxClassifier>(
                 24, 24, children(FakeClassifier::constant(2), FakeClassifier::constant(-1)));
         },
         2.f, true},
        {"sum of 2, -1, 0.5",
         [] {
             return std::make_unique<AdditiveClassifier>(
                 24, 24,
                 children(FakeClassifier::constant(2), FakeClassifier::constant(-1), FakeClassifier::constant(0.5f)));
         },
         1.5f, true},
        {"linear 0.5*2 + 3*-1",
         [] {
             return std::make_unique<LinearClassifier>(
                 24, 24, children(FakeClassifier::constant(2), FakeClassifier::constant(-1)),
                 std::vector<float>{0.5f, 3.f});
         },
         -2.f, true},
        {"additive ANDs results",
         [] {
             return std::make_unique<AdditiveClassifier>(
                 24, 24, children(FakeClassifier::constant(1, false), FakeClassifier::constant(1)));
         },
         2.f, false},
        {"max ANDs results",
         [] {
             return std::make_unique<MaxClassifier>(
                 24, 24, children(FakeClassifier::constant(1), FakeClassifier::constant(3, false)));
         },
         3.f, false},
    };
    for (const auto& c : cases) {
        float score = 0;
        auto classifier = c.make();
        EXPECT_EQ(classifier->evaluate(&score, 0, 0), c.result) << c.name;
        EXPECT_FLOAT_EQ(score, c.expected) << c.name;
    }
}

TEST(CompositeClassifier, Linear_HasNoFastPath) {
    // The refusal must leave the candidates as they were, since a caller may then fall back to
    // evaluate for each window. Preset 4 and untouched 0 both have to be there afterwards.
    LinearClassifier linear(24, 24, children(FakeClassifier::constant(2)), {0.5f});
    auto c = candidates(2);
    c[0].score = 4;
    EXPECT_FALSE(linear.evaluateFast(c.begin(), c.end(), Set));
    EXPECT_EQ(c[0].score, 4);
    EXPECT_EQ(c[1].score, 0);
}

TEST(CompositeClassifier, CascadeEvaluate_StopsAtFirstRejection) {
    auto later = std::make_shared<FakeLog>();
    // A score of 0 already rejects, as a stage must score above 0 to let the window go on. The
    // result is still true because the stage itself succeeded: the return value tells whether
    // evaluation worked, the score tells the decision. Both later stages write to one log, so a
    // single zero covers them.
    CascadeClassifier cascade(24, 24,
                              children(FakeClassifier::constant(0), FakeClassifier::constant(1, true, later),
                                       FakeClassifier::constant(1, true, later)));
    float score = 5;
    EXPECT_TRUE(cascade.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 0);
    EXPECT_EQ(later->evaluateCalls, 0);
}

TEST(CompositeClassifier, LongCascade_GoesOnAfterAFailedStageWithPositiveScore) {
    // The six stages take a different path from the two-stage cascade below. There the loop looks
    // at the score, and 1 is above 0, so the five remaining stages run although the first returned
    // false. That false still reaches the result. One shared log counts all five.
    auto later = std::make_shared<FakeLog>();
    detail::ChildList stages = children(FakeClassifier::constant(1, false));
    for (int i = 0; i < 5; ++i) stages.push_back(FakeClassifier::constant(1, true, later));
    CascadeClassifier cascade(24, 24, std::move(stages));
    float score = 0;
    EXPECT_FALSE(cascade.evaluate(&score, 0, 0));
    EXPECT_EQ(later->evaluateCalls, 5);

    // A short cascade returns at the failure.
    auto second = std::make_shared<FakeLog>();
    CascadeClassifier shortCascade(
        24, 24, children(FakeClassifier::constant(1, false), FakeClassifier::constant(1, true, second)));
    EXPECT_FALSE(shortCascade.evaluate(&score, 0, 0));
    EXPECT_EQ(second->evaluateCalls, 0);
}

TEST(CompositeClassifier, ParallelEvaluate_StopsAtFirstAcceptance) {
    auto second = std::make_shared<FakeLog>();
    // Here 0.5 is above 0 and accepts the window, so the larger 7 of the second child is not
    // looked for: the first acceptance wins, not the best score.
    ParallelClassifier parallel(24, 24,
                                children(FakeClassifier::constant(0.5f), FakeClassifier::constant(7, true, second)));
    float score = 0;
    EXPECT_TRUE(parallel.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 0.5f);
    EXPECT_EQ(second->evaluateCalls, 0);

    // Six or more alternatives: the loop runs while the score is 0 or less.
    detail::ChildList alternatives;
    auto counted = std::make_shared<FakeLog>();
    // Children 0 and 1 score -1, child 2 scores 3 and ends the loop, which makes three calls in
    // the log shared by all six.
    for (int i = 0; i < 6; ++i) alternatives.push_back(FakeClassifier::constant(i == 2 ? 3.f : -1.f, true, counted));
    ParallelClassifier longParallel(24, 24, std::move(alternatives));
    EXPECT_TRUE(longParallel.evaluate(&score, 0, 0));
    EXPECT_EQ(score, 3.f);
    EXPECT_EQ(counted->evaluateCalls, 3);
}

TEST(CompositeClassifier, CascadeFast_MarksStagesAndSurvivors) {
    // Column 0 fails stage 0, column 1 fails stage 1, column 2 passes two stages and scores -5 at the last.
    auto s1 = std::make_shared<FakeLog>(), s2 = std::make_shared<FakeLog>();
    CascadeClassifier cascade(24, 24,
                              children(byColumn({{0, 0.f}, {1, 1.f}, {2, 1.f}}), byColumn({{1, -1.f}, {2, 2.f}}, s1),
                                       byColumn({{2, -5.f}}, s2)));
    auto c = candidates(3);
    EXPECT_TRUE(cascade.evaluateFast(c.begin(), c.end(), Set));
    // The candidates are looked up by column because the cascade is free to reorder the range
    // while it separates survivors from rejected windows. Indexing c directly would tie the test
    // to one partition order.
    std::map<int, ObjectCandidate> byX;
    for (const auto& x : c) byX[x.x] = x;
    EXPECT_EQ(byX[0].stage, 0);
    EXPECT_EQ(byX[0].score, 0.f);
    EXPECT_FALSE(byX[0].active);
    EXPECT_EQ(byX[1].stage, 1);
    EXPECT_FALSE(byX[1].active);
    // The mark says that a window reached the last stage, not that the last stage liked it: column
    // 2 is active with a score of -5. Code that wants accepted windows has to look at the score as
    // well.
    EXPECT_EQ(byX[2].stage, 2);
    EXPECT_TRUE(byX[2].active);
    EXPECT_EQ(byX[2].score, -5.f);
    // Later stages only see the survivors, with the caller's logic.
    ASSERT_EQ(s1->fastCalls.size(), 1u);
    // Stage 0 drops column 0, so stage 1 gets columns 1 and 2; column 1 then scores -1, which
    // leaves column 2 alone for the last stage.
    EXPECT_EQ(s1->fastCalls[0].size(), 2u);
    ASSERT_EQ(s2->fastCalls.size(), 1u);
    EXPECT_EQ(s2->fastCalls[0], std::vector<int>{2});
    EXPECT_EQ(s2->logics[0], Set);
}

TEST(CompositeClassifier, CascadeFastOfOneStage_MarksEveryCandidateActive) {
    // With a single stage there is no earlier one to reject anything, so the windows are active
    // even at a score of -1. A cascade needs at least two stages before the mark separates
    // windows.
    CascadeClassifier cascade(24, 24, children(FakeClassifier::constant(-1)));
    auto c = candidates(3);
    EXPECT_TRUE(cascade.evaluateFast(c.begin(), c.end(), Add));
    for (const auto& x : c) {
        EXPECT_EQ(x.stage, 0);
        EXPECT_TRUE(x.active);
        EXPECT_EQ(x.score, -1.f);
    }
}

TEST(CompositeClassifier, ParallelFast_PassesOnlyUnacceptedWindowsOn) {
    auto second = std::make_shared<FakeLog>();
    // The first child scores columns 0 and 2 with 1 and the others with 0, so 1 and 3 go on to the
    // second child. Column 3 is accepted by neither and ends with the last child's -2. The active
    // mark stays off, as this kind does not set it.
    ParallelClassifier parallel(24, 24,
                                children(byColumn({{0, 1.f}, {2, 1.f}}), byColumn({{1, 4.f}, {3, -2.f}}, second)));
    auto c = candidates(4);
    EXPECT_TRUE(parallel.evaluateFast(c.begin(), c.end(), Set));
    ASSERT_EQ(second->fastCalls.size(), 1u);
    std::vector<int> seen = second->fastCalls[0];
    // Sorted because the order in which unaccepted windows are handed on is not part of the rule.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
    for (const auto& x : c) {
        EXPECT_EQ(x.score, (std::map<int, float>{{0, 1.f}, {1, 4.f}, {2, 1.f}, {3, -2.f}}).at(x.x));
        EXPECT_FALSE(x.active);
    }
}

TEST(CompositeClassifier, MaxInsideAdditive_ReplacesThePartialSum) {
    // The first child sets 10. The additive kind then asks the maximum to add, but its own first
    // child overwrites the 10 with 1 and its second raises that to 3. A maximum therefore belongs
    // in first place in a sum if the other scores are to count on this path.
    AdditiveClassifier additive(
        24, 24,
        children(FakeClassifier::constant(10),
                 std::make_unique<MaxClassifier>(24, 24,
                                                 children(FakeClassifier::constant(1), FakeClassifier::constant(3)))));
    auto c = candidates(1);
    EXPECT_TRUE(additive.evaluateFast(c.begin(), c.end(), Set));
    EXPECT_EQ(c[0].score, 3.f);  // not 13: the maximum kind starts its first child with Set
}

TEST(CompositeClassifier, EmptyRange_StillCallsEveryChild) {
    auto log = std::make_shared<FakeLog>();
    auto failing = std::make_shared<FakeLog>();
    CascadeClassifier cascade(
        24, 24, children(FakeClassifier::constant(1, true, log), FakeClassifier::constant(1, false, failing)));
    // No window survives the first stage here, yet the second is still called with an empty range.
    // Its false has to reach the caller, so skipping empty ranges would change the result.
    std::vector<ObjectCandidate> none;
    EXPECT_FALSE(cascade.evaluateFast(none.begin(), none.end(), Set));
    EXPECT_EQ(log->fastCalls.size(), 1u);
    EXPECT_EQ(failing->fastCalls.size(), 1u);
}

// Without children the additive kind refuses to grow. The cascade refuses factors below 1 but
// accepts 2, after which its size is 0 x 0 and not 48 x 48, so width and height must not be relied
// on after expanding an empty cascade.
TEST(CompositeClassifier, Expand) {
    AdditiveClassifier additive(24, 24, {});
    EXPECT_FALSE(additive.expand(2.0));
    CascadeClassifier cascade(24, 24, {});
    EXPECT_FALSE(cascade.expand(0.5));
    EXPECT_TRUE(cascade.expand(2.0));
    EXPECT_EQ(cascade.width(), 0);
    EXPECT_EQ(cascade.height(), 0);
    EXPECT_FALSE(cascade.canBeExpanded(0.999));
    // A child that cannot grow (the default) stops the composite.
    AdditiveClassifier withLeaf(24, 24, children(FakeClassifier::constant(1)));
    EXPECT_FALSE(withLeaf.canBeExpanded(2.0));
}

TEST(CompositeClassifier, Clone_IsIndependentAndScoresTheSame) {
    // The tree is two levels deep, so the copy has to clone the nested maximum and its leaf too.
    auto original = std::make_unique<CascadeClassifier>(
        24, 24,
        children(byColumn({{0, 1.f}, {1, -1.f}}),
                 std::make_unique<MaxClassifier>(24, 24, children(byColumn({{0, 2.f}})))));
    std::unique_ptr<Classifier> copy(original->clone());
    // The original goes first: a copy that still pointed at its children would now read freed
    // memory.
    original.reset();
    auto c = candidates(2);
    EXPECT_TRUE(copy->evaluateFast(c.begin(), c.end(), Set));
    float score = 0;
    // At column 0 the first stage gives 1 and lets the window on, then the maximum gives 2, which
    // becomes the score.
    EXPECT_TRUE(copy->evaluate(&score, 0, 0));
    EXPECT_EQ(score, 2.f);
    EXPECT_EQ(copy->type(), "cascadeClassifier");
}

TEST(CompositeClassifier, CascadeVector_MovesLanesBetweenGroupsAndSingles) {
    // Stage 0 accepts columns 0..2 and 8, rejects the rest; stage 1 sees group 0 (3 lanes on) and
    // the singles that survive, including lanes that left their groups.
    auto second = std::make_shared<FakeLog>();
    CascadeClassifier cascade(
        24, 24, children(byColumn({{0, 1.f}, {1, 1.f}, {2, 1.f}, {8, 1.f}, {20, 1.f}}), byColumn({{0, 5.f}}, second)));
    // A group stands for four neighbouring windows, named by the column of its first lane: x = 6
    // covers columns 6 to 9. The lanes start switched on, and the singles at 20 and 21 travel
    // beside the groups.
    std::vector<ObjectCandidate4> groups(2);
    groups[0].x = 0;  // lanes 0..3: three on
    groups[1].x = 6;  // lanes 6..9: one on (8)
    for (auto& g : groups) std::fill(std::begin(g.active), std::end(g.active), true);
    std::vector<ObjectCandidate> singles = candidates(0);
    singles.emplace_back(20, 0, 0.f);
    singles.emplace_back(21, 0, 0.f);
    // Two singles plus four lanes for each of two groups make 10 places, the most that could be
    // needed. The resize has to come before the iterators are taken, because it may move the
    // storage.
    singles.resize(2 + 4 * groups.size());  // room for lanes that leave
    auto last4 = groups.end();
    // Only the first two places hold windows. The call moves this end forward as lanes leave their
    // groups, so it must be read again afterwards.
    auto last = singles.begin() + 2;
    EXPECT_TRUE(cascade.evaluateFastVector(groups.begin(), last4, singles.begin(), last, Set));
    // Group 6..9 has three rejected lanes: it stops, and its accepted lane 8 leaves to join the
    // surviving singles. Group 0..3 goes on; its rejected lane 3 leaves among the stopped singles.
    EXPECT_EQ(last4 - groups.begin(), 2);
    // Stopped groups end up in front of those that go on, which swaps the two: the group at 6 is
    // now first.
    const auto& stopped = groups[0];
    const auto& going = groups[1];
    EXPECT_EQ(stopped.x, 6);
    EXPECT_EQ(going.x, 0);
    // Lane 2 of this group is column 8, which left as a single. The rejected lanes stay on, so in
    // a stopped group an active lane means that its result is still held here, not that it was
    // accepted.
    EXPECT_FALSE(stopped.active[2]);
    EXPECT_TRUE(stopped.active[0] && stopped.active[1] && stopped.active[3]);
    EXPECT_FALSE(going.active[3]);
    EXPECT_EQ(going.scores[0], 5.f);  // the second stage scored the surviving group
    // The two singles from the start plus columns 3 and 8 make four. Rejected singles lie in
    // front, survivors behind, in the same layout as the groups.
    ASSERT_EQ(last - singles.begin(), 4);
    std::vector<int> front = {singles[0].x, singles[1].x};
    std::sort(front.begin(), front.end());
    EXPECT_EQ(front, (std::vector<int>{3, 21}));
    ASSERT_EQ(second->fastCalls.size(), 1u);
    // Columns 8 and 20 reach the second stage as singles, while columns 0 to 2 reach it through
    // their group.
    std::vector<int> seen = second->fastCalls[0];
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{8, 20}));
}

}  // namespace
}  // namespace objed
