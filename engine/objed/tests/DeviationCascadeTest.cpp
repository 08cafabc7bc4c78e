// Cascades normalised by each window's grey deviation: the stump tests follow the documented rule,
// the decisions do not change with the image's contrast and brightness nor with a window grown
// over an enlarged image, copies and exports keep the switch, and malformed ones are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/Detector.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/ModelValidation.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/objed/tests/PoolFixtures.h"
#include "platform/simd/Simd.h"

namespace objed {
namespace {

using namespace objed::test;

// Builds seeded random cascades and synthetic grey images, runs them through the classifier and
// detector, and compares the outcome with a slow reference or with a second run that must agree. A
// model goes from deviationCascade through createFromProtobuf. The tree is then prepared on an
// image pool, the pool is updated with an image, and only then are windows evaluated. stages()
// does this for a whole image and gives one number per window, in the numbering referenceStage
// uses, so the two can be compared index by index. The window side is even, so its half is exactly
// 10 pixels on either side of the centre.
constexpr int kDeviationWindow = 20;

// Coordinates count from the window's centre. A rectangle inside the 20-pixel window therefore has
// x and y of at least -10, and x + w and y + h of at most 10.
void setRect(pb::objed::Rect* r, int x, int y, int w, int h) {
    r->set_x(x);
    r->set_y(y);
    r->set_width(w);
    r->set_height(h);
}

// Stages of random two- and three-rectangle stumps (one-pixel rectangles among them) whose
// thresholds lie within a deviation of zero, over the window shrunk by one pixel.
pb::objed::Classifier deviationCascade(unsigned seed) {
    // A seed gives the same model each time within one build, which lets tests rebuild a cascade.
    // The standard leaves the distribution's mapping to the library, so results for a seed should
    // not be written down as constants.
    std::mt19937 rng(seed);
    // Both bounds are inclusive, and each call advances the one shared generator. Adding or moving
    // a draw changes everything drawn after it, and so which windows reach the last stage.
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    pb::objed::Classifier cascade;
    cascade.set_type("cascadeClassifier");
    cascade.set_width(kDeviationWindow);
    cascade.set_height(kDeviationWindow);
    // The flag and the rectangle below work together: the flag alone, with the rectangle cleared,
    // still makes a valid but ordinary cascade. The rectangle runs from -9 to 9 both ways, so the
    // deviation is taken over 18 x 18 = 324 pixels.
    cascade.set_normalize(true);
    setRect(cascade.add_rects(), -kDeviationWindow / 2 + 1, -kDeviationWindow / 2 + 1, kDeviationWindow - 2,
            kDeviationWindow - 2);
    // Four stages with 28 stumps in all. The tests use the stage count through children_size(),
    // but some expect windows to stop at each of the first three stages, so changes here need
    // those checks run again.
    for (int n : {3, 5, 8, 12}) {
        pb::objed::Classifier* stage = cascade.add_children();
        stage->set_type("additiveClassifier");
        stage->set_width(kDeviationWindow);
        stage->set_height(kDeviationWindow);
        for (int i = 0; i < n; ++i) {
            pb::objed::Classifier* s = stage->add_children();
            const int rects = uniform(2, 3);
            s->set_type(rects == 2 ? "haar2StumpClassifier" : "haar3StumpClassifier");
            s->set_width(kDeviationWindow);
            s->set_height(kDeviationWindow);
            s->add_preprocs("gray");
            for (int r = 0; r < rects; ++r) {
                // The size is drawn first because it limits the position. With w = 8 the left edge
                // lies in -10..2, so the right edge never passes 10.
                const int w = uniform(1, 8), h = uniform(1, 8);
                setRect(s->add_rects(), uniform(-kDeviationWindow / 2, kDeviationWindow / 2 - w),
                        uniform(-kDeviationWindow / 2, kDeviationWindow / 2 - h), w, h);
            }
            // Thresholds are integers in fractions of a deviation: this range, divided by
            // kDeviationThresholdUnits as referenceStage does, is -0.5 to 0.25 deviations.
            s->set_threshold(uniform(-kDeviationThresholdUnits / 2, kDeviationThresholdUnits / 4));
            // The first value is added when the test holds, the second when it fails: 0.20 to 0.70
            // against -0.40 to -0.90. The signs differ, so a stage's sum can land on either side
            // of zero, where windows are stopped or let through.
            s->add_values(0.2 + 0.01 * uniform(0, 50));
            s->add_values(-0.4 - 0.01 * uniform(0, 50));
        }
    }
    return cascade;
}

// Noise over gradients and blocks, in 0..`top`.
std::vector<int> samples(int w, int h, int top, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int> out(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The three terms are blocks 7 x 5 pixels in size, a left-to-right ramp and noise.
            // With top = 120 they reach at most 60, 29 and 30, a sum of 119, so the clamp is only
            // a guard if the terms are changed.
            const int v = ((x / 7 + y / 5) % 3) * top / 4 + (x * top) / (4 * w) +
                          std::uniform_int_distribution<int>(0, top / 4)(rng);
            out[size_t(y * w + x)] = std::clamp(v, 0, top);
        }
    return out;
}

// The rule in double arithmetic, straight from the pixels: the stage a window stops at, or the
// number of stages when it reaches the last (whose score goes to `last`).
int referenceStage(const pb::objed::Classifier& cascade, const std::vector<int>& px, int w, int cx, int cy,
                   double* last = nullptr) {
    // Despite its name this returns the sum of the pixels, not their mean; callers divide by the
    // area themselves. The sum of squares is handed out only when asked for. There is no bounds
    // check, so the window must lie wholly inside the image.
    const auto mean = [&](const pb::objed::Rect& r, double* squares = nullptr) {
        double sum = 0, sq = 0;
        for (int y = cy + int(r.y()); y < cy + int(r.y() + r.height()); ++y)
            for (int x = cx + int(r.x()); x < cx + int(r.x() + r.width()); ++x) {
                sum += px[size_t(y * w + x)];
                sq += double(px[size_t(y * w + x)]) * px[size_t(y * w + x)];
            }
        if (squares) *squares = sq;
        return sum;
    };
    double Q = 0;
    const double S = mean(cascade.rects(0), &Q), N = cascade.rects(0).width() * cascade.rects(0).height();
    // N * Q - S * S is N squared times the variance, so its root over N is the standard deviation.
    // Four pixels 0, 0, 2, 2 give S = 4, Q = 8, spread = 32 - 16 = 16 and deviation 4 / 4 = 1.
    const double spread = N * Q - S * S;
    // A flat rectangle has no spread. Using 1 for the root keeps the deviation above zero, at
    // 1/324 here, so the thresholds keep their signs instead of all collapsing to zero.
    const double deviation = (spread > 0 ? std::sqrt(spread) : 1.0) / N;
    for (int i = 0; i < cascade.children_size(); ++i) {
        double score = 0;
        for (const auto& s : cascade.children(i).children()) {
            const auto m = [&](int k) { return mean(s.rects(k)) / (s.rects(k).width() * s.rects(k).height()); };
            // The weights add up to zero in both forms (1, -1 and 1, -2, 1), so a constant added
            // to every pixel cancels out.
            const double v = s.rects_size() == 2 ? m(0) - m(1) : m(0) - 2 * m(1) + m(2);
            // The threshold is scaled by the deviation rather than the response divided by it.
            // Equality counts as a pass.
            score += v >= s.threshold() / double(kDeviationThresholdUnits) * deviation ? s.values(0) : s.values(1);
        }
        // The last stage returns before the zero test, so a window that reaches it gives the stage
        // count whatever its score. With four stages the results are 0, 1, 2 or 4, never 3;
        // callers who need to know whether it passed must look at the score in last.
        if (i + 1 == cascade.children_size()) {
            if (last) *last = score;
            return i + 1;
        }
        if (score <= 0) return i;
    }
    return 0;
}

// Runs `tree` over the windows of the image (fast path; centres `scale` pixels apart, as for a
// kDeviationWindow window grown `scale` times) and returns each window's stage, in row order; windows that
// reach the last stage give the number of stages.
std::vector<int> stages(Classifier& tree, const std::vector<int>& px, int w, int h, int scale = 1) {
    // The image and pool live only for this call. A caller that wants to evaluate the tree
    // afterwards has to prepare it again on a pool of its own.
    OwnedImage image(w, h, 1, px);
    PoolPtr pool(ImagePool::create());
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(tree.prepare(pool.get()));
    EXPECT_EQ(pool->update(image.get()), 0);
    const int window = scale * kDeviationWindow;
    std::vector<ObjectCandidate> windows;
    // The limits keep each window inside the image, the right and bottom edges included. For a 90
    // x 70 image at scale 1, centres run over 10..80 and 10..60, which makes 71 x 51 = 3621
    // windows.
    for (int y = window / 2; y <= h - (window - window / 2); y += scale)
        for (int x = window / 2; x <= w - (window - window / 2); x += scale) windows.emplace_back(x, y, 0.f);
    EXPECT_TRUE(tree.evaluateFast(windows.begin(), windows.end(), Set));
    // Puts the candidates back in row order whatever order evaluateFast left them in, because
    // callers compare the results by index.
    std::sort(windows.begin(), windows.end(),
              [](const ObjectCandidate& a, const ObjectCandidate& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<int> out;
    // A window still active gets one more than its stage index. One that is active at stage 3 of
    // four gives 4, the number referenceStage returns for reaching the last stage.
    for (const auto& c : windows) out.push_back(c.stage + (c.active ? 1 : 0));
    return out;
}

// Counts differing positions. A size mismatch is reported as a failure, and the loop then covers
// only the shorter length so that it does not read past the end.
int differing(const std::vector<int>& a, const std::vector<int>& b) {
    EXPECT_EQ(a.size(), b.size());
    int n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

// Compares three views of the same windows: the fast path against the double-precision reference,
// the fast path against itself on a changed image, and evaluate() against the reference. A
// tolerance of one window in 200 applies, which is 18 of the 3621 here.
TEST(DeviationCascade, FollowsTheRule_WhateverTheContrastAndBrightness) {
    const int w = 90, h = 70;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const pb::objed::Classifier model = deviationCascade(seed);
        ClassifierPtr tree(Classifier::createFromProtobuf(model, ""));
        ASSERT_TRUE(tree);
        const std::vector<int> px = samples(w, h, 120, seed);
        const std::vector<int> fast = stages(*tree, px, w, h);

        // Against the rule; single-precision ties may differ on a rare window.
        std::vector<int> reference;
        for (int y = kDeviationWindow / 2; y <= h - kDeviationWindow / 2; ++y)
            for (int x = kDeviationWindow / 2; x <= w - kDeviationWindow / 2; ++x)
                reference.push_back(referenceStage(model, px, w, x, y));
        EXPECT_LE(differing(fast, reference), int(fast.size()) / 200);
        // Windows stop at every stage but the last, and some reach it.
        for (int s = 0; s <= model.children_size(); ++s)
            if (s != model.children_size() - 1) {
                // Stage index 3 is skipped because no window can report it. The check makes sure
                // that the agreement above covers every possible outcome rather than, say, windows
                // that all stop at once.
                EXPECT_NE(std::count(fast.begin(), fast.end(), s), 0) << s;
            }

        // Twice the contrast and brighter: the same decisions.
        std::vector<int> brighter = px;
        // Doubling the contrast doubles both a stump's response and the deviation, and the added
        // 11 cancels in the response. The samples stop at 120 so that the brightest value, 2 * 120
        // + 11 = 251, still fits in eight bits.
        for (int& v : brighter) v = 2 * v + 11;
        EXPECT_LE(differing(stages(*tree, brighter, w, h), fast), int(fast.size()) / 200);

        // evaluate() window by window: above 0 when the window passes the last stage.
        OwnedImage image(w, h, 1, px);
        PoolPtr pool(ImagePool::create());
        // stages() left the tree prepared on a pool local to that call, so it is prepared again on
        // one that lasts through the loop.
        ASSERT_TRUE(tree->prepare(pool.get()));
        ASSERT_EQ(pool->update(image.get()), 0);
        int agreeing = 0, total = 0;
        // Every third centre each way gives 24 x 17 = 408 windows, so at most two may disagree
        // below.
        for (int y = kDeviationWindow / 2; y <= h - kDeviationWindow / 2; y += 3)
            for (int x = kDeviationWindow / 2; x <= w - kDeviationWindow / 2; x += 3, ++total) {
                float score = 0;
                ASSERT_TRUE(tree->evaluate(&score, x, y));
                double last = 0;
                // Reaching the last stage is not enough to pass, so its score is tested as well.
                const bool passes = referenceStage(model, px, w, x, y, &last) == model.children_size() && last > 0;
                agreeing += (score > 0) == passes;
            }
        EXPECT_GE(agreeing, total - total / 200);
    }
}

// The cascade led by a test of where the window lies (inside the left three fifths of the image).
pb::objed::Classifier ledByRegion(pb::objed::Classifier cascade) {
    // The region's rectangle is in fractions of the image, unlike the stumps' pixel rectangles.
    // The cascade is taken by value, so the caller's model stays as it was.
    pb::objed::Classifier roi;
    roi.set_type("roiClassifier");
    roi.set_width(kDeviationWindow);
    roi.set_height(kDeviationWindow);
    pb::objed::Rect* r = roi.add_rects();
    r->set_x(0);
    r->set_y(0);
    r->set_width(0.6);
    r->set_height(1);
    roi.add_roles("o");
    *cascade.add_children() = roi;
    auto* stages = cascade.mutable_children();
    // Brings the region stage, just appended, to the front and keeps the others in order: A B C D
    // R becomes R A B C D. A swap of the two ends would move the first Haar stage to the back.
    std::rotate(stages->begin(), stages->end() - 1, stages->end());
    return cascade;
}

TEST(DeviationCascade, LedByARegion_StopsWindowsOutsideAndLetsTheStagesDecideInside) {
    const int w = 90, h = 70;
    const pb::objed::Classifier model = deviationCascade(2);
    ClassifierPtr plain(Classifier::createFromProtobuf(model, ""));
    ClassifierPtr led(Classifier::createFromProtobuf(ledByRegion(model), ""));
    ASSERT_TRUE(plain && led);
    const std::vector<int> px = samples(w, h, 200, 5);
    // Both lists come from evaluateFast on the same pixels, so they are compared exactly, with no
    // allowance for rounding.
    const std::vector<int> without = stages(*plain, px, w, h), with = stages(*led, px, w, h);
    ASSERT_EQ(with.size(), without.size());
    size_t i = 0, inside = 0;
    for (int y = kDeviationWindow / 2; y <= h - kDeviationWindow / 2; ++y)
        for (int x = kDeviationWindow / 2; x <= w - kDeviationWindow / 2; ++x, ++i) {
            // The window's right edge has to lie within the region: x + 10 <= 54 for a width of
            // 90, so centres 10 to 44 are inside. The region starts at the left edge and spans the
            // full height, so no other side needs testing.
            const bool in = x + kDeviationWindow / 2 <= 0.6 * w;
            inside += in;
            // The region is stage 0 and shifts the others by one. A window stopped at stage 2 of
            // the plain cascade gives 3 here, and one outside the region gives 0.
            EXPECT_EQ(with[i], in ? without[i] + 1 : 0) << "(" << x << "," << y << ")";
        }
    EXPECT_GT(inside, 0u);
    EXPECT_LT(inside, with.size());
}

TEST(DeviationCascade, GrownWindowOnAnEnlargedImage_DecidesAsTheOriginal) {
    const int w = 60, h = 48;
    const std::vector<int> px = samples(w, h, 255, 7);
    std::vector<int> doubled(size_t(4 * w * h));
    // Each pixel becomes a 2 x 2 block. Sums and areas both grow fourfold, so means and deviation
    // stay the same and the decisions can be required to match exactly.
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) doubled[size_t(y * 2 * w + x)] = px[size_t((y / 2) * w + x / 2)];
    ClassifierPtr tree(Classifier::createFromProtobuf(deviationCascade(4), ""));
    ASSERT_TRUE(tree);
    const std::vector<int> original = stages(*tree, px, w, h);
    ClassifierPtr grown(tree->clone());
    // The copy is the one expanded, so the original keeps its 20-pixel window.
    ASSERT_TRUE(grown->expand(2.0));
    // Windows of 40 pixels, two apart, on the 120 x 96 image have centres 20, 22, ... 100, twice
    // the original 10 ... 50. Both lists thus have 41 x 29 windows, paired by index.
    EXPECT_EQ(stages(*grown, doubled, 2 * w, 2 * h, 2), original);
}

TEST(DeviationCascade, ExportsAndCopiesKeepTheSwitch) {
    const pb::objed::Classifier model = deviationCascade(5);
    ClassifierPtr tree(Classifier::createFromProtobuf(model, ""));
    ASSERT_TRUE(tree);
    const pb::objed::Classifier exported = tree->serializeToProtobuf();
    EXPECT_TRUE(exported.normalize());
    ASSERT_EQ(exported.rects_size(), 1);
    // Comparing serialized bytes covers all fields of the rectangle at once.
    EXPECT_EQ(exported.rects(0).SerializeAsString(), model.rects(0).SerializeAsString());
    ClassifierPtr reread(Classifier::createFromProtobuf(exported, ""));
    ClassifierPtr copy(tree->clone());
    const std::vector<int> px = samples(50, 40, 200, 9);
    const std::vector<int> expected = stages(*tree, px, 50, 40);
    EXPECT_EQ(stages(*reread, px, 50, 40), expected);
    EXPECT_EQ(stages(*copy, px, 50, 40), expected);

    // Without the switch the stumps' own tests apply and the decisions differ.
    pb::objed::Classifier plain = model;
    // Only the flag is cleared and the rectangle stays, so any change in the decisions comes from
    // the flag.
    plain.clear_normalize();
    ClassifierPtr plainTree(Classifier::createFromProtobuf(plain, ""));
    ASSERT_TRUE(plainTree);
    EXPECT_FALSE(plainTree->serializeToProtobuf().normalize());
    EXPECT_GT(differing(stages(*plainTree, px, 50, 40), expected), 0);
}

TEST(DeviationCascade, MalformedOnesAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each edit
        // works only on the model passed to it.
        void (*edit)(pb::objed::Classifier&);
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](pb::objed::Classifier&) {}, true},
        {"no rectangle: an ordinary cascade", [](pb::objed::Classifier& m) { m.clear_rects(); }, true},
        {"rectangle outside the window",
         [](pb::objed::Classifier& m) {
             // Horizontally the rectangle just fits, -10 to 10, but it starts at y = 0 and ends at
             // 20, ten pixels below the window.
             setRect(m.mutable_rects(0), -kDeviationWindow / 2, 0, kDeviationWindow, kDeviationWindow);
         },
         false},
        {"empty rectangle", [](pb::objed::Classifier& m) { m.mutable_rects(0)->set_width(0); }, false},
        {"a mean stage",
         [](pb::objed::Classifier& m) {
             pb::objed::Classifier* mean = m.add_children();
             mean->set_type("meanClassifier");
             mean->set_width(4);
             mean->set_height(4);
         },
         false},
        {"a normalized stump",
         [](pb::objed::Classifier& m) { m.mutable_children(1)->mutable_children(0)->set_normalize(true); }, false},
        {"led by a region stage", [](pb::objed::Classifier& m) { m = ledByRegion(m); }, true},
        {"a region stage after a Haar stage",
         [](pb::objed::Classifier& m) {
             // ledByRegion puts the region at index 0, and the swap below then leaves one Haar
             // stage ahead of it.
             m = ledByRegion(m);
             m.mutable_children()->SwapElements(0, 1);
         },
         false},
        {"region stages only",
         [](pb::objed::Classifier& m) {
             m = ledByRegion(m);
             // Deletes everything after index 0, leaving the region as the only child.
             m.mutable_children()->DeleteSubrange(1, m.children_size() - 1);
         },
         false},
        {"a one-rectangle stump",
         [](pb::objed::Classifier& m) { m.mutable_children(0)->mutable_children(0)->set_type("haar1StumpClassifier"); },
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh model, so edits do not add up. The validator and
        // createFromProtobuf must give the same verdict; a rule added to one of them alone shows
        // up here.
        pb::objed::Classifier m = deviationCascade(6);
        c.edit(m);
        std::string fault;
        EXPECT_EQ(validateClassifierModel(m, &fault), c.valid) << c.name << ": " << fault;
        ClassifierPtr tree(Classifier::createFromProtobuf(m, ""));
        EXPECT_EQ(tree != nullptr, c.valid) << c.name;
    }
    // A window larger than exact 32-bit square sums allow.
    pb::objed::Classifier big = deviationCascade(6);
    big.set_width(300);
    big.set_height(300);
    // 298 x 298 = 88804 pixels of 255 squared add up to about 5.77 billion, above the 32-bit limit
    // of about 4.29 billion. The one-pixel margin is kept, so the rectangle itself still lies
    // inside the window.
    setRect(big.mutable_rects(0), -149, -149, 298, 298);
    EXPECT_FALSE(validateClassifierModel(big, nullptr));
}

// One detector shared by callers at once (as sessions share the engine's): its scan workers are
// kept between calls and handed out one at a time, so every call finds what a lone call finds.
// Rows of windows one, two and three pixels apart, of either parity, whole or broken into runs of
// every length (a window left out here and there): each window as it scores alone.
TEST(DeviationCascade, RowsOfWindows_ScoreAsEachWindowAlone) {
    const int w = 96, h = 60;
    const std::vector<int> px = samples(w, h, 230, 4);
    OwnedImage image(w, h, 1, px);
    for (unsigned seed : {1u, 3u}) {
        ClassifierPtr tree(Classifier::createFromProtobuf(deviationCascade(seed), ""));
        ASSERT_TRUE(tree);
        PoolPtr pool(ImagePool::create());
        ASSERT_TRUE(tree->prepare(pool.get()));
        ASSERT_EQ(pool->update(image.get()), 0);
        for (int step : {1, 2, 3})
            for (int offset : {0, 1})
                for (bool gaps : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step << ", offset " << offset
                                                      << (gaps ? ", with gaps" : ""));
                    std::mt19937 rng(seed + 10u * unsigned(step) + unsigned(offset));
                    std::vector<ObjectCandidate> windows;
                    for (int y = kDeviationWindow / 2; y <= h - kDeviationWindow / 2; y += step)
                        for (int x = kDeviationWindow / 2 + offset; x <= w - kDeviationWindow / 2; x += step)
                            if (!gaps || std::uniform_int_distribution<int>(0, 6)(rng) != 0)
                                windows.emplace_back(x, y, 0.f);
                    std::vector<ObjectCandidate> together = windows;
                    ASSERT_TRUE(tree->evaluateFast(together.begin(), together.end(), Set));
                    // The windows were made in row order, so sorting the batch the same way makes
                    // index i the same window in both lists.
                    std::sort(together.begin(), together.end(), [](const ObjectCandidate& a, const ObjectCandidate& b) {
                        return a.y != b.y ? a.y < b.y : a.x < b.x;
                    });
                    int differ = 0, through = 0;
                    for (size_t i = 0; i < windows.size(); ++i) {
                        std::vector<ObjectCandidate> alone{windows[i]};
                        ASSERT_TRUE(tree->evaluateFast(alone.begin(), alone.end(), Set));
                        const ObjectCandidate &a = alone[0], &t = together[i];
                        // Scores are compared bit for bit, with no tolerance: the way windows are
                        // grouped must not change even the last bit of a sum.
                        differ += a.x != t.x || a.y != t.y || std::memcmp(&a.score, &t.score, 4) != 0 ||
                                  a.stage != t.stage || a.active != t.active;
                        through += a.active;
                    }
                    EXPECT_EQ(differ, 0);
                    // At least one window must get through, otherwise the comparison would hold
                    // only for rejected ones.
                    EXPECT_GT(through, 0);
                }
    }
}

TEST(DeviationCascade, SharedDetector_ConcurrentCallsFindWhatLoneCallsFind) {
    pb::objed::Detector model;
    model.set_type("simpleDetector");
    *model.mutable_classifier() = deviationCascade(2);
    model.set_xstep(0.1);
    model.set_ystep(0.1);
    model.set_minscale(1);
    model.set_maxscale(2);
    model.set_stpscale(1.1);
    model.set_multiplicativestpscale(true);
    model.set_numthreads(2);
    // The detector is released through Detector::destroy, so the pointer needs this deleter in
    // place of the default delete.
    std::unique_ptr<Detector, void (*)(Detector*)> detector(Detector::createFromProtobuf(model, ""),
                                                            [](Detector* d) { Detector::destroy(d); });
    ASSERT_TRUE(detector);
    // Flattens the position, size and count of each detection in list order. Two results are equal
    // only if the detections also come in the same order; nothing else in a detection is compared.
    const auto flat = [](const DetectionList& list) {
        std::vector<int> out;
        for (const auto& c : list) out.insert(out.end(), {c.x, c.y, c.width, c.height, c.count});
        return out;
    };
    std::vector<std::unique_ptr<OwnedImage>> images;
    std::vector<std::vector<int>> expected;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        images.push_back(std::make_unique<OwnedImage>(120, 90, 1, samples(120, 90, 230, seed)));
        // The expected lists come from this same detector, one call at a time, before any thread
        // starts. They must not be empty, or the concurrent check could pass without finding
        // anything.
        expected.push_back(flat(detector->detect(images.back()->get(), false)));
        ASSERT_FALSE(expected.back().empty()) << seed;
        EXPECT_EQ(flat(detector->detect(images.back()->get(), true)), expected.back()) << seed;
    }
    // One slot per caller: each thread writes only its own, and the images and expected lists are
    // only read, so no lock is needed. The counts are checked after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                // Each caller starts at a different image and goes round: caller 1 takes 1, 2, 3,
                // 0 and so on. Twelve rounds give it each image three times.
                const size_t k = size_t(t + i) % images.size();
                mismatches[size_t(t)] += flat(detector->detect(images[k]->get(), i % 2 == 0)) != expected[k];
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Deviation tests eight and sixteen windows at a time (the deviations from split rows among them)
// against the scalar code.
TEST(DeviationCascade, RowsOfWindows_GiveTheScalarPathsValues) {
    const int w = 96, h = 60;
    OwnedImage image(w, h, 1, samples(w, h, 230, 4));
    for (unsigned seed : {1u, 3u}) {
        ClassifierPtr tree(Classifier::createFromProtobuf(deviationCascade(seed), ""));
        ASSERT_TRUE(tree);
        PoolPtr pool(ImagePool::create());
        ASSERT_TRUE(tree->prepare(pool.get()));
        ASSERT_EQ(pool->update(image.get()), 0);
        for (int step : {1, 2, 3}) {
            std::vector<ObjectCandidate> vector;
            for (int y = kDeviationWindow / 2; y <= h - kDeviationWindow / 2; y += step)
                for (int x = kDeviationWindow / 2; x <= w - kDeviationWindow / 2; x += step)
                    vector.emplace_back(x, y, 0.f);
            // Copied before the first run, so both runs start from the same untouched candidates.
            std::vector<ObjectCandidate> scalar = vector;
            ASSERT_TRUE(tree->evaluateFast(vector.begin(), vector.end(), Set));
            {
                // The inner block ends the scalar scope right after the second run, so the next
                // step's first run is outside it again.
                simd::ScalarScope off;
                ASSERT_TRUE(tree->evaluateFast(scalar.begin(), scalar.end(), Set));
            }
            ASSERT_EQ(vector.size(), scalar.size());
            int differ = 0, through = 0;
            for (size_t i = 0; i < vector.size(); ++i) {
                const ObjectCandidate &a = vector[i], &b = scalar[i];
                // There is no sort here, so both paths must also leave the candidates in the same
                // order, besides giving the same score bits, stage and active flag.
                differ += a.x != b.x || a.y != b.y || std::memcmp(&a.score, &b.score, 4) != 0 || a.stage != b.stage ||
                          a.active != b.active;
                through += b.active;
            }
            EXPECT_EQ(differ, 0) << "seed " << seed << ", step " << step;
            EXPECT_GT(through, 0);
        }
    }
}

}  // namespace
}  // namespace objed
