// Mean and region leaves over a real pool.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/MeanClassifier.h"
#include "engine/objed/RoiClassifier.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/tests/PoolFixtures.h"

namespace objed {
namespace {

using namespace objed::test;

// Scores mean and region classifiers on a real pool, where a window that meets its conditions gets
// 1 and any other gets -1. Two helpers build the messages from short tables, pairing list entries
// by index: each interval with a "gray" image, each rectangle with a role. The mean test prepares
// a classifier first and updates the pool afterwards, so the images it registered get computed;
// the region test prepares on a pool that already holds its image. Single scores from evaluate
// then serve as the reference for evaluateFast.
pb::objed::Classifier meanModel(int w, int h, std::vector<std::pair<int, int>> intervals) {
    pb::objed::Classifier m;
    m.set_type("meanClassifier");
    m.set_width(w);
    m.set_height(h);
    for (auto [lo, hi] : intervals) {
        auto* i = m.add_intervals();
        i->set_lower(lo);
        i->set_upper(hi);
        m.add_preprocs("gray");
    }
    return m;
}

TEST(MeanClassifier, WindowMeanAgainstInclusiveIntervals) {
    // 3x3 image 1..9: mean 5 (45 / 9); a 2x2 window at (1, 1) covers 1, 2, 4, 5 -> floor(12 / 4) = 3.
    OwnedImage image(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::unique_ptr<ImagePool, PoolDeleter> pool(ImagePool::create());
    struct Case {
        const char* name;
        int w, h, x, y;
        std::vector<std::pair<int, int>> intervals;
        float expected;
    };
    // Every interval must hold for a score of 1, so an empty list passes, and {0, 9} with {6, 6}
    // fails on the second because 5 is not 6. Positions name the window's centre: its first pixel
    // is x - w / 2 in integer division, which is 0 for both width 3 and width 2 at x = 1.
    const Case cases[] = {
        {"no intervals", 3, 3, 1, 1, {}, 1.f},
        {"lower bound inclusive", 3, 3, 1, 1, {{5, 9}}, 1.f},
        {"upper bound inclusive", 3, 3, 1, 1, {{0, 5}}, 1.f},
        {"below", 3, 3, 1, 1, {{6, 9}}, -1.f},
        {"second image fails", 3, 3, 1, 1, {{0, 9}, {6, 6}}, -1.f},
        {"floor mean of 2x2", 2, 2, 1, 1, {{3, 3}}, 1.f},
    };
    for (const auto& c : cases) {
        Classifier* mean = Classifier::createFromProtobuf(meanModel(c.w, c.h, c.intervals), "");
        ASSERT_NE(mean, nullptr) << c.name;
        ASSERT_TRUE(mean->prepare(pool.get()));
        // Comes after prepare, which registers what the classifier reads. The pool is shared by
        // all cases, so each one updates it again.
        ASSERT_EQ(pool->update(&image.img), 0);
        float score = 0.f;
        EXPECT_TRUE(mean->evaluate(&score, c.x, c.y)) << c.name;
        EXPECT_EQ(score, c.expected) << c.name;

        // Max logic keeps a higher score already there.
        std::vector<ObjectCandidate> cand{ObjectCandidate(c.x, c.y, 1.f)};
        mean->evaluateFast(cand.begin(), cand.end(), Max);
        EXPECT_EQ(cand[0].score, 1.f) << c.name;
        // The factory hands over ownership, so each classifier is released before the next one is
        // built.
        Classifier::destroy(mean);
    }
    EXPECT_EQ(Classifier::createFromProtobuf(meanModel(0, 3, {{0, 1}}), ""), nullptr);  // empty window refused

    MeanClassifier mean(meanModel(3, 3, {{0, 9}}));
    std::ostringstream out;
    // This kind has no JSON form: the status is -3 and nothing is written. The message export
    // still works and reproduces the model byte for byte.
    EXPECT_EQ(mean.serialize(out), -3);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(mean.serializeToProtobuf().SerializeAsString(), meanModel(3, 3, {{0, 9}}).SerializeAsString());
}

// Rectangles are x, y, width, height as fractions of the image. Rects and roles are parallel
// lists, so both must grow together.
pb::objed::Classifier roiModel(std::vector<std::pair<const char*, std::array<double, 4>>> rects) {
    pb::objed::Classifier m;
    m.set_type("roiClassifier");
    m.set_width(4);
    m.set_height(4);
    for (const auto& [role, r] : rects) {
        auto* p = m.add_rects();
        p->set_x(r[0]);
        p->set_y(r[1]);
        p->set_width(r[2]);
        p->set_height(r[3]);
        m.add_roles(role);
    }
    return m;
}

TEST(RoiClassifier, WindowAndEdgeMidpointsInsideRegions) {
    OwnedImage image(10, 10, 1);
    std::unique_ptr<ImagePool, PoolDeleter> pool(ImagePool::create());
    ASSERT_EQ(pool->update(&image.img), 0);
    struct Case {
        const char* name;
        // Role "o" asks for the whole window inside at least one such rectangle; "l" and "b" look
        // only at the midpoint of the left or bottom edge. A role that is not known imposes
        // nothing.
        std::vector<std::pair<const char*, std::array<double, 4>>> rects;
        // Edges count as inside: at x = 4 the left edge is (4 - 2) / 10 = 0.2, exactly the
        // rectangle's, while x = 3 gives 0.1 and fails. At (9, 5) the right edge is 1.1, outside
        // the image. The bottom midpoint at (4, 4) is (0.4, 0.6), on the top edge of its
        // rectangle.
        int x, y;
        float expected;
    };
    // A 4x4 window centred at (x, y) spans fractions (x - 2) / 10 .. (x + 2) / 10.
    const Case cases[] = {
        {"no rects, inside", {}, 2, 2, 1.f},
        {"no rects, sticks out", {}, 9, 5, -1.f},
        {"left edge on the object edge", {{"o", {0.2, 0, 0.8, 1}}}, 4, 5, 1.f},
        {"left edge before the object edge", {{"o", {0.2, 0, 0.8, 1}}}, 3, 5, -1.f},
        {"second object rect wins", {{"o", {0.5, 0, 0.5, 1}}, {"o", {0, 0, 1, 1}}}, 2, 2, 1.f},
        {"unknown role skipped", {{"x", {0.9, 0.9, 0.1, 0.1}}}, 2, 2, 1.f},
        {"left midpoint outside", {{"l", {0.5, 0, 0.5, 1}}}, 4, 5, -1.f},
        {"bottom midpoint inside", {{"b", {0.3, 0.6, 0.2, 0.1}}}, 4, 4, 1.f},
    };
    for (const auto& c : cases) {
        Classifier* roi = Classifier::createFromProtobuf(roiModel(c.rects), "");
        ASSERT_NE(roi, nullptr) << c.name;
        ASSERT_TRUE(roi->prepare(pool.get()));
        float score = 0.f;
        EXPECT_TRUE(roi->evaluate(&score, c.x, c.y)) << c.name;
        EXPECT_EQ(score, c.expected) << c.name;
        // Every window of the image, row by row and in reverse: evaluateFast scores each as evaluate.
        std::vector<ObjectCandidate> windows;
        // Centres 2 to 8 keep a 4x4 window within the 10 pixels (2 - 2 = 0, 8 + 2 = 10), giving 49
        // windows.
        for (int y = 2; y <= 8; ++y)
            for (int x = 2; x <= 8; ++x) windows.emplace_back(x, y, 0.5f);
        // In reverse order each window follows a different one, so a result wrongly carried over
        // from the previous candidate would show in one of the two lists.
        std::vector<ObjectCandidate> reversed(windows.rbegin(), windows.rend());
        for (std::vector<ObjectCandidate>* list : {&windows, &reversed}) {
            EXPECT_TRUE(roi->evaluateFast(list->begin(), list->end(), Add));
            for (const ObjectCandidate& w : *list) {
                float v = 0.f;
                roi->evaluate(&v, w.x, w.y);
                // Add puts the result on top of the 0.5 already there, giving 1.5 or -0.5. Both
                // are exact in float, so comparing for equality is sound.
                EXPECT_EQ(w.score, 0.5f + v) << c.name << " (" << w.x << "," << w.y << ")";
            }
        }
        Classifier* copy = roi->clone();
        EXPECT_EQ(copy->serializeToProtobuf().SerializeAsString(), roi->serializeToProtobuf().SerializeAsString());
        Classifier::destroy(copy);
        Classifier::destroy(roi);
    }
    RoiClassifier unbound(roiModel({}));
    // Without a pool there is nothing to bind to, and prepare reports it by returning false.
    EXPECT_FALSE(unbound.prepare(nullptr));
    std::ostringstream out;
    EXPECT_EQ(unbound.serialize(out), 0);
    // Unlike the mean kind, this one has a JSON form, and the key is written even when the model
    // has no rectangles.
    EXPECT_NE(out.str().find("\"bottomBorderRoi\""), std::string::npos);
}

}  // namespace
}  // namespace objed
