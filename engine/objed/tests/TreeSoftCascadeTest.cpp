// Tree and soft-cascade kinds on scripted leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "engine/objed/Classifier.h"
#include "engine/objed/SoftCascadeClassifier.h"
#include "engine/objed/TreeClassifier.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/tests/FakeClassifier.h"

namespace objed {
namespace {

using test::candidates;
using test::children;
using test::FakeClassifier;

// A tree without subtrees answers with its central's result and score, so this is a constant that
// fits where a subtree must itself be a tree.
std::unique_ptr<TreeClassifier> leafTree(float v, bool result = true) {
    return std::make_unique<TreeClassifier>(24, 24, FakeClassifier::constant(v, result), nullptr, nullptr);
}

TEST(TreeClassifier, BranchesOnTheCentralScore) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float central;
        bool centralResult;
        bool withLeft, withRight;
        bool expectedResult;
        float expectedScore;
    };
    // Only a central score strictly above 0 goes right: 0.3 ends in the right leaf's 7, while 0
    // and NaN both fail that comparison and end in the left leaf's -5. With no subtree on the
    // chosen side the central's answer stands.
    const Case cases[] = {
        {"positive goes right", 0.3f, true, true, true, true, 7.f},
        {"positive without right keeps central", 0.3f, true, true, false, true, 0.3f},
        {"zero goes left", 0.f, true, true, true, false, -5.f},
        {"NaN goes left", nan, true, true, true, false, -5.f},
        {"central failure stops", 0.3f, false, true, true, false, 0.3f},
    };
    for (const auto& c : cases) {
        // The two leaves differ in both answers, false and -5 on the left, true and 7 on the
        // right, so result and score together show which subtree ran.
        TreeClassifier tree(24, 24, FakeClassifier::constant(c.central, c.centralResult),
                            c.withLeft ? leafTree(-5.f, false) : nullptr, c.withRight ? leafTree(7.f) : nullptr);
        float score = 0.f;
        EXPECT_EQ(tree.evaluate(&score, 0, 0), c.expectedResult) << c.name;
        if (std::isnan(c.expectedScore)) continue;
        EXPECT_EQ(score, c.expectedScore) << c.name;
    }
}

TEST(TreeClassifier, FastPathRunsSubtreesOnTheirPartsEvenAfterCentralFailure) {
    std::map<int, float> table{{0, 0.5f}, {1, -0.5f}, {2, 0.f}, {3, 2.f}};
    // The lambda holds its own copy of the table, and at() throws for a position outside it, so a
    // stray candidate cannot pass as score 0.
    auto central = std::make_unique<FakeClassifier>([table](int x, int) { return table.at(x); }, false);
    TreeClassifier tree(24, 24, std::move(central), leafTree(-1.f), leafTree(9.f));
    auto c = candidates(4);
    // The batch call reports the central's failure in its result, yet still runs the subtrees,
    // whereas evaluate stops at the central.
    EXPECT_FALSE(tree.evaluateFast(c.begin(), c.end(), Add));
    // The subtree's score replaces the central's even under Add: candidate 0 has central score 0.5
    // and ends at 9, not 9.5. Candidate 2, with exactly 0, belongs to the left part.
    for (const auto& x : c) EXPECT_EQ(x.score, table.at(x.x) > 0 ? 9.f : -1.f) << x.x;

    // Same answers four wide: groups dissolve into single candidates as needed.
    std::vector<ObjectCandidate4> groups(1);
    // A group stands for four neighbouring positions, x to x + 3, so this one covers the same 0 to
    // 3 as the table.
    groups[0].x = 0;
    for (bool& a : groups[0].active) a = true;
    std::vector<ObjectCandidate> singles(8);
    auto last4 = groups.end();
    // The list of singles starts empty, with room behind it for the candidates that leave their
    // group. Both ends are read again after the call to see what remains in each list.
    auto last = singles.begin();
    tree.evaluateFastVector(groups.begin(), last4, singles.begin(), last, Set);
    // Results are keyed by position because a candidate may end up in a group or among the
    // singles. Fewer than four keys would mean that one was lost on the way.
    std::map<int, float> seen;
    for (auto g = groups.begin(); g != last4; ++g)
        for (int k = 0; k < 4; ++k)
            if (g->active[k]) seen[g->x + k] = g->scores[k];
    for (auto s = singles.begin(); s != last; ++s) seen[s->x] = s->score;
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& [x, score] : seen) EXPECT_EQ(score, table.at(x) > 0 ? 9.f : -1.f) << x;
}

// A small leaf message that the factory accepts as a child. Its rectangle runs from -2 to 2 on
// both axes, centred on the origin.
pb::objed::Classifier stump(const char* type = "haar1StumpClassifier") {
    pb::objed::Classifier m;
    m.set_type(type);
    m.set_width(4);
    m.set_height(4);
    auto* r = m.add_rects();
    r->set_x(-2);
    r->set_y(-2);
    r->set_width(4);
    r->set_height(4);
    m.add_preprocs("gray");
    m.add_values(1);
    m.add_values(-1);
    return m;
}

TEST(TreeClassifier, RolesPickChildrenAndRoundTripThroughTheMessage) {
    pb::objed::Classifier m;
    m.set_type("treeClassifier");
    m.set_width(4);
    m.set_height(4);
    *m.add_children() = stump();
    // Roles and children are parallel lists: role i describes child i, so each pair must be added
    // in the same order.
    m.add_roles("c");
    *m.add_children() = stump();
    m.add_roles("L");  // another role: ignored
    pb::objed::Classifier right;
    right.set_type("anything");  // subtrees are trees whatever their type says
    right.set_width(4);
    right.set_height(4);
    *right.add_children() = stump();
    right.add_roles("c");
    *m.add_children() = right;
    m.add_roles("r");

    Classifier* built = Classifier::createFromProtobuf(m, "");
    ASSERT_NE(built, nullptr);
    auto* tree = dynamic_cast<TreeClassifier*>(built);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->left(), nullptr);
    ASSERT_NE(tree->right(), nullptr);
    const auto back = tree->serializeToProtobuf();
    // The ignored child is not kept, so the third child of the input comes back as child 1. Its
    // type is written as the tree's own, not as the "anything" it was read with.
    ASSERT_EQ(back.roles_size(), 2);
    EXPECT_EQ(back.roles(0), "c");
    EXPECT_EQ(back.roles(1), "r");
    EXPECT_EQ(back.children(1).type(), "treeClassifier");
    Classifier* copy = built->clone();
    // Comparing the serialized bytes checks the whole copied structure at once, nested subtree
    // included.
    EXPECT_EQ(copy->serializeToProtobuf().SerializeAsString(), back.SerializeAsString());
    Classifier::destroy(copy);
    Classifier::destroy(built);

    pb::objed::Classifier noCentral = m;
    // The right subtree still has its own "c", but that does not serve the outer tree: without a
    // central at its own level the factory returns null.
    noCentral.set_roles(0, "x");
    EXPECT_EQ(Classifier::createFromProtobuf(noCentral, ""), nullptr);
}

TEST(SoftCascadeClassifier, SumsStagesAgainstThresholds) {
    struct Case {
        const char* name;
        std::vector<float> stageScores;
        std::vector<float> thresholds;
        bool evaluateResult;
        float evaluateScore;
        bool fastResult;
        float fastScore;
        int fastStage;
        bool fastActive;
    };
    // In the first case 0.5 passes 0.4, then 0.5 - 0.2 = 0.3 passes 0.1. Raising the last
    // threshold to 0.5 fails evaluate, while the batch call leaves the candidate active with 0.3.
    // In the third, 0.2 misses 0.4, so the 5 is never added.
    const Case cases[] = {
        {"passes both", {0.5f, -0.2f}, {0.4f, 0.1f}, true, 0.3f, true, 0.3f, 1, true},
        {"last threshold only in evaluate", {0.5f, -0.2f}, {0.4f, 0.5f}, false, 0.3f, true, 0.3f, 1, true},
        {"stops after the first", {0.2f, 5.f}, {0.4f, 0.f}, false, 0.2f, true, 0.2f, 0, false},
        {"count mismatch", {0.5f, 0.5f}, {0.f, 0.f, 0.f}, false, 42.f, false, 42.f, 0, false},
        {"empty", {}, {}, true, 0.f, false, 42.f, 0, false},
    };
    for (const auto& c : cases) {
        detail::ChildList stages;
        // Every stage reports false, yet cascades pass: the running sum against the thresholds
        // decides, not the stages' own results.
        for (float s : c.stageScores) stages.push_back(FakeClassifier::constant(s, false));
        SoftCascadeClassifier cascade(24, 24, std::move(stages), c.thresholds);
        // 42 marks a score that was not written, as expected from both calls when the counts
        // differ and from the batch call on an empty cascade.
        float score = 42.f;
        EXPECT_EQ(cascade.evaluate(&score, 0, 0), c.evaluateResult) << c.name;
        EXPECT_FLOAT_EQ(score, c.evaluateScore) << c.name;
        auto cand = candidates(1);
        cand[0].score = 42.f;
        // Max is the caller's logic, but the stages are still summed and the old 42 is
        // overwritten: the first case expects 0.3.
        EXPECT_EQ(cascade.evaluateFast(cand.begin(), cand.end(), Max), c.fastResult) << c.name;
        EXPECT_FLOAT_EQ(cand[0].score, c.fastScore) << c.name;
        EXPECT_EQ(cand[0].stage, c.fastStage) << c.name;
        EXPECT_EQ(cand[0].active, c.fastActive) << c.name;
    }
}

TEST(SoftCascadeClassifier, LaterStagesSeeOnlySurvivors) {
    auto log = std::make_shared<test::FakeLog>();
    std::map<int, float> first{{0, 1.f}, {1, 0.f}, {2, 2.f}};
    detail::ChildList stages;
    stages.push_back(std::make_unique<FakeClassifier>([first](int x, int) { return first.at(x); }));
    // Only the second stage gets the log, so the recorded calls are its alone.
    stages.push_back(FakeClassifier::constant(0.5f, true, log));
    SoftCascadeClassifier cascade(24, 24, std::move(stages), {0.5f, 0.f});
    auto c = candidates(3);
    ASSERT_TRUE(cascade.evaluateFast(c.begin(), c.end(), Set));
    // Position 1 scores 0 against 0.5 and drops out, so the second stage gets one call with two
    // candidates. It is called with Add although the caller passed Set, since its 0.5 must join
    // the first stage's score.
    ASSERT_EQ(log->fastCalls.size(), 1u);
    EXPECT_EQ(log->fastCalls[0].size(), 2u);
    EXPECT_EQ(log->logics[0], Add);
    for (const auto& x : c) EXPECT_FLOAT_EQ(x.score, x.x == 1 ? 0.f : first.at(x.x) + 0.5f) << x.x;
}

}  // namespace
}  // namespace objed
