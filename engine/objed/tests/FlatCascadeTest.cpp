// Cascades of Haar stump stages: the window-by-window fast path leaves every candidate (score,
// stage, active flag) and the order of the range exactly as the stage-by-stage walk over the
// children does, also for clones, grown windows, pieces run out of order, and trees it does not
// take.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/ChunkRunner.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/tests/PoolFixtures.h"
#include "platform/simd/Simd.h"

namespace objed {
namespace {

using namespace objed::test;

constexpr int kWindow = 24;

struct TreeShape {
    const char* name;
    std::vector<int> stumpsPerStage;
    double normalizedShare;    // of the stumps
    double passShare;          // how readily a stump holds (through its threshold)
    bool meanStage = false;    // a last stage of another kind: the staged walk only
    bool nanValue = false;     // the second stage's first stump scores NaN when its test fails
    int regions = 0;           // leading region stages: 1 a region, 2 also the better of two regions
    bool eitherAlone = false;  // the better of two regions as the one region stage
};

pb::objed::Classifier stump(std::mt19937& rng, const TreeShape& shape) {
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    pb::objed::Classifier s;
    const int rects = uniform(2, 3);
    s.set_type(rects == 2 ? "haar2StumpClassifier" : "haar3StumpClassifier");
    s.set_width(kWindow);
    s.set_height(kWindow);
    s.add_preprocs("gray");
    const bool normalized = chance(shape.normalizedShare);
    s.set_normalize(normalized);
    int areas[3] = {0, 0, 0};
    for (int r = 0; r < rects; ++r) {
        auto* rect = s.add_rects();
        const int w = uniform(1, 10), h = uniform(2, 10);
        rect->set_x(uniform(-kWindow / 2, kWindow / 2 - w));
        rect->set_y(uniform(-kWindow / 2, kWindow / 2 - h));
        rect->set_width(w);
        rect->set_height(h);
        areas[r] = w * h;
    }
    // Means compare around mid-grey; normalized sums against the share of the areas.
    const int middle = normalized ? 255 * (areas[0] + areas[2]) / (areas[0] + areas[1] + areas[2]) : 128;
    s.set_threshold(middle + uniform(-6, 6) - int(20 * (shape.passShare - 0.5)));
    s.add_values(0.25 + 0.01 * uniform(0, 50));
    s.add_values(-0.5 - 0.01 * uniform(0, 50));
    return s;
}

// A region test: the window inside the part of the image from x0 to x1 (fractions of its width).
pb::objed::Classifier region(double x0, double x1) {
    pb::objed::Classifier roi;
    roi.set_type("roiClassifier");
    roi.set_width(kWindow);
    roi.set_height(kWindow);
    auto* rect = roi.add_rects();
    rect->set_x(x0);
    rect->set_y(0);
    rect->set_width(x1 - x0);
    rect->set_height(1);
    roi.add_roles("o");
    return roi;
}

pb::objed::Classifier cascadeModel(const TreeShape& shape, unsigned seed) {
    std::mt19937 rng(seed);
    pb::objed::Classifier cascade;
    cascade.set_type("cascadeClassifier");
    cascade.set_width(kWindow);
    cascade.set_height(kWindow);
    if (shape.regions >= 1 && !shape.eitherAlone) *cascade.add_children() = region(0.0, 0.9);
    if (shape.regions >= 2 || shape.eitherAlone) {
        pb::objed::Classifier* either = cascade.add_children();
        either->set_type("maxClassifier");
        either->set_width(kWindow);
        either->set_height(kWindow);
        *either->add_children() = region(0.0, 0.5);
        *either->add_children() = region(0.6, 1.0);
    }
    for (int n : shape.stumpsPerStage) {
        pb::objed::Classifier* stage = cascade.add_children();
        stage->set_type("additiveClassifier");
        stage->set_width(kWindow);
        stage->set_height(kWindow);
        for (int i = 0; i < n; ++i) *stage->add_children() = stump(rng, shape);
        if (shape.nanValue && cascade.children_size() == 2 + shape.regions)
            stage->mutable_children(0)->set_values(1, std::numeric_limits<double>::quiet_NaN());
    }
    if (shape.meanStage) {
        pb::objed::Classifier* mean = cascade.add_children();
        mean->set_type("meanClassifier");
        mean->set_width(kWindow);
        mean->set_height(kWindow);
        mean->add_preprocs("gray");
        auto* interval = mean->add_intervals();
        interval->set_lower(60);
        interval->set_upper(200);
    }
    return cascade;
}

// The stage-by-stage walk, from the children's own evaluateFast.
void stagedWalk(const CascadeClassifier& cascade, CandidateIterator first, CandidateIterator last) {
    const ChildList& stages = cascade.children();
    const size_t n = stages.size();
    stages[0]->evaluateFast(first, last, Set);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        const CandidateIterator split =
            partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score <= 0; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        stages[i]->evaluateFast(split, last, Set);
        cur = split;
    }
    for (auto c = cur; c != last; ++c) {
        c->stage = static_cast<int32_t>(n - 1);
        c->active = true;
    }
}

// A scene of noise over gradients and blocks, so stumps both hold and fail.
OwnedImage scene(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int> samples(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int block = ((x / 9 + y / 7) % 3) * 50;
            samples[size_t(y * w + x)] =
                std::clamp(40 + block + (x * 90) / w + std::uniform_int_distribution<int>(-30, 30)(rng), 0, 255);
        }
    return OwnedImage(w, h, 1, samples);
}

// The windows of the image on a grid of `step` pixels, row by row, or (step 0) every window
// shuffled with some repeated; arbitrary state is left in them.
std::vector<ObjectCandidate> candidates(int w, int h, int window, unsigned seed, int step = 0) {
    std::mt19937 rng(seed);
    std::vector<ObjectCandidate> out;
    for (int y = window / 2; y <= h - (window - window / 2); y += std::max(step, 1))
        for (int x = window / 2; x <= w - (window - window / 2); x += std::max(step, 1)) out.emplace_back(x, y, 0.f);
    if (step == 0) {
        for (size_t i = 0; i < out.size(); i += 7) out.push_back(out[i]);
        std::shuffle(out.begin(), out.end(), rng);
    }
    for (auto& c : out) {
        c.score = float(std::uniform_int_distribution<int>(-3, 3)(rng));
        c.stage = std::uniform_int_distribution<int>(-1, 9)(rng);
        c.active = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    }
    return out;
}

// Rows of windows `step` pixels apart from x = window / 2 + `offset`, with a window left out here and
// there (`gaps`): rows broken into runs of every length, of either parity.
std::vector<ObjectCandidate> rowsWithGaps(int w, int h, int window, int step, int offset, bool gaps, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<ObjectCandidate> out;
    for (int y = window / 2; y <= h - (window - window / 2); y += step)
        for (int x = window / 2 + offset; x <= w - (window - window / 2); x += step)
            if (!gaps || std::uniform_int_distribution<int>(0, 6)(rng) != 0) out.emplace_back(x, y, 0.f);
    return out;
}

::testing::AssertionResult sameCandidates(const std::vector<ObjectCandidate>& a,
                                          const std::vector<ObjectCandidate>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " against " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || std::memcmp(&a[i].score, &b[i].score, 4) != 0 ||
            a[i].stage != b[i].stage || a[i].active != b[i].active)
            return ::testing::AssertionFailure()
                   << "candidate " << i << ": (" << a[i].x << "," << a[i].y << ") " << a[i].score << " stage "
                   << a[i].stage << (a[i].active ? " active" : "") << " against (" << b[i].x << "," << b[i].y << ") "
                   << b[i].score << " stage " << b[i].stage << (b[i].active ? " active" : "");
    return ::testing::AssertionSuccess();
}

// Runs the pieces last first, in small pieces.
class BackwardPieces final : public detail::ChunkRunner {
public:
    void run(size_t count, const std::function<void(size_t, size_t)>& body) const override {
        constexpr size_t kPiece = 97;
        for (size_t end = count; end > 0;) {
            const size_t begin = end > kPiece ? end - kPiece : 0;
            body(begin, end);
            end = begin;
        }
    }
};

const TreeShape kShapes[] = {
    {"means, mostly rejected early", {3, 5, 9, 12, 20}, 0.0, 0.3},
    {"means, most windows through", {2, 3, 4, 4, 6, 8}, 0.0, 0.9},
    {"normalized sums", {4, 6, 10}, 1.0, 0.6},
    {"mixed, one stage", {7}, 0.5, 0.5},
    {"mixed, single-stump stages", {1, 1, 1, 1, 1, 1, 1, 1}, 0.5, 0.7},
    {"mixed, ending in a mean stage", {3, 6}, 0.4, 0.8, true},
    {"means, five stages, NaN scores", {3, 3, 4, 4, 5}, 0.0, 0.8, false, true},
    {"means, six stages, NaN scores", {3, 3, 4, 4, 5, 5}, 0.0, 0.8, false, true},
    {"means after a region stage", {3, 5, 9}, 0.0, 0.6, false, false, 1},
    {"means after the better of two regions", {3, 5, 9}, 0.0, 0.6, false, false, 1, true},
    {"mixed after two region stages, NaN scores", {2, 3, 4, 6, 8}, 0.3, 0.8, false, true, 2},
};

TEST(FlatCascade, LeavesCandidatesAsTheStagedWalk) {
    const int w = 110, h = 84;
    OwnedImage image = scene(w, h, 5);
    for (const TreeShape& shape : kShapes)
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
            ClassifierPtr tree(Classifier::createFromProtobuf(cascadeModel(shape, seed), ""));
            ASSERT_TRUE(tree);
            auto* cascade = dynamic_cast<CascadeClassifier*>(tree.get());
            ASSERT_NE(cascade, nullptr);
            EXPECT_EQ(cascade->regionStages(), static_cast<size_t>(shape.regions));
            PoolPtr pool(ImagePool::create());
            ASSERT_TRUE(tree->prepare(pool.get()));
            ASSERT_EQ(pool->update(image.get()), 0);

            const std::vector<ObjectCandidate> input = candidates(w, h, kWindow, seed);
            std::vector<ObjectCandidate> expected = input;
            stagedWalk(*cascade, expected.begin(), expected.end());
            // Windows stop at different stages (or the tree has one).
            std::set<int32_t> stops;
            for (const auto& c : expected) stops.insert(c.stage);
            EXPECT_GE(stops.size(), std::min<size_t>(2, cascade->children().size()));

            std::vector<ObjectCandidate> fast = input;
            EXPECT_TRUE(tree->evaluateFast(fast.begin(), fast.end(), Set));
            EXPECT_TRUE(sameCandidates(fast, expected));

            std::vector<ObjectCandidate> pieces = input;
            const BackwardPieces backward;
            EXPECT_TRUE(cascade->evaluateFastOn(pieces.begin(), pieces.end(), Set, &backward));
            EXPECT_TRUE(sameCandidates(pieces, expected));

            // A clone bound to a pool of its own.
            ClassifierPtr clone(tree->clone());
            PoolPtr clonePool(ImagePool::create());
            ASSERT_TRUE(clone->prepare(clonePool.get()));
            ASSERT_EQ(clonePool->update(image.get()), 0);
            std::vector<ObjectCandidate> cloned = input;
            clone->evaluateFast(cloned.begin(), cloned.end(), Set);
            EXPECT_TRUE(sameCandidates(cloned, expected));

            // Rows of windows one, two and three pixels apart, of both parities, whole and broken.
            for (int step : {1, 2, 3}) {
                const std::vector<ObjectCandidate> grid = candidates(w, h, kWindow, seed, step);
                std::vector<ObjectCandidate> gridExpected = grid, gridFast = grid;
                stagedWalk(*cascade, gridExpected.begin(), gridExpected.end());
                tree->evaluateFast(gridFast.begin(), gridFast.end(), Set);
                EXPECT_TRUE(sameCandidates(gridFast, gridExpected)) << "grid step " << step;
                for (int offset : {0, 1})
                    for (bool gaps : {false, true}) {
                        const std::vector<ObjectCandidate> rows = rowsWithGaps(w, h, kWindow, step, offset, gaps, seed);
                        std::vector<ObjectCandidate> rowsExpected = rows, rowsFast = rows;
                        stagedWalk(*cascade, rowsExpected.begin(), rowsExpected.end());
                        tree->evaluateFast(rowsFast.begin(), rowsFast.end(), Set);
                        EXPECT_TRUE(sameCandidates(rowsFast, rowsExpected))
                            << "step " << step << ", offset " << offset << (gaps ? ", with gaps" : "");
                    }
            }

            // A sub-range leaves the rest alone.
            std::vector<ObjectCandidate> part = input, partExpected = input;
            stagedWalk(*cascade, partExpected.begin() + 100, partExpected.end() - 50);
            tree->evaluateFast(part.begin() + 100, part.end() - 50, Set);
            EXPECT_TRUE(sameCandidates(part, partExpected));
        }
}

// The cascade's evaluate from its children's: up to five stages stop after a stage scoring 0 or
// less, longer cascades unless the stage scored above 0.
bool childWalk(const CascadeClassifier& cascade, float* score, int x, int y) {
    const ChildList& stages = cascade.children();
    const size_t n = stages.size();
    if (n <= 5) {
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!stages[i]->evaluate(score, x, y)) return false;
            if (*score <= 0) return true;
        }
        return stages[n - 1]->evaluate(score, x, y);
    }
    bool ok = true;
    for (const auto& stage : stages) {
        ok = stage->evaluate(score, x, y) && ok;
        if (!(*score > 0)) break;
    }
    return ok;
}

TEST(FlatCascade, ScoresOneWindowAsTheChildrenDo) {
    const int w = 90, h = 70;
    OwnedImage image = scene(w, h, 6);
    for (const TreeShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        ClassifierPtr tree(Classifier::createFromProtobuf(cascadeModel(shape, 9), ""));
        ASSERT_TRUE(tree);
        const auto& cascade = dynamic_cast<const CascadeClassifier&>(*tree);
        PoolPtr pool(ImagePool::create());
        ASSERT_TRUE(tree->prepare(pool.get()));
        ASSERT_EQ(pool->update(image.get()), 0);
        int windows = 0;
        for (const ObjectCandidate& c : candidates(w, h, kWindow, 9, 1)) {
            float expected = 7.f, got = 7.f;
            const bool expectedOk = childWalk(cascade, &expected, c.x, c.y);
            ASSERT_EQ(tree->evaluate(&got, c.x, c.y), expectedOk);
            ASSERT_EQ(std::memcmp(&got, &expected, 4), 0)
                << "(" << c.x << "," << c.y << "): " << got << " against " << expected;
            ++windows;
        }
        EXPECT_GT(windows, 0);
    }
}

TEST(FlatCascade, FollowsGrownWindows) {
    const int w = 120, h = 90;
    OwnedImage image = scene(w, h, 8);
    ClassifierPtr tree(Classifier::createFromProtobuf(cascadeModel(kShapes[1], 4), ""));
    ASSERT_TRUE(tree);
    PoolPtr pool(ImagePool::create());
    ASSERT_TRUE(tree->prepare(pool.get()));
    ASSERT_TRUE(tree->expand(1.5));
    ASSERT_GT(tree->width(), kWindow);
    ASSERT_EQ(pool->update(image.get()), 0);
    const std::vector<ObjectCandidate> input = candidates(w, h, tree->width(), 4);
    std::vector<ObjectCandidate> expected = input, fast = input;
    stagedWalk(*dynamic_cast<CascadeClassifier*>(tree.get()), expected.begin(), expected.end());
    tree->evaluateFast(fast.begin(), fast.end(), Set);
    EXPECT_TRUE(sameCandidates(fast, expected));
}

TEST(FlatCascade, LeavesCandidatesAloneWithoutPixels) {
    ClassifierPtr tree(Classifier::createFromProtobuf(cascadeModel(kShapes[0], 1), ""));
    ASSERT_TRUE(tree);
    PoolPtr pool(ImagePool::create());
    tree->prepare(pool.get());  // no image in the pool yet
    const std::vector<ObjectCandidate> input = candidates(40, 40, kWindow, 1);
    std::vector<ObjectCandidate> expected = input, fast = input;
    stagedWalk(*dynamic_cast<CascadeClassifier*>(tree.get()), expected.begin(), expected.end());
    tree->evaluateFast(fast.begin(), fast.end(), Set);
    EXPECT_TRUE(sameCandidates(fast, expected));
}

// The fast path's vector widths (four windows in SSE2 lanes, eight and sixteen in AVX2 registers,
// split rows) against its scalar code, window by window: rows one, two and three pixels apart,
// whole and broken, and shuffled windows.
TEST(FlatCascade, GivesTheScalarPathsValues) {
    const int w = 110, h = 84;
    OwnedImage image = scene(w, h, 9);
    for (const TreeShape& shape : kShapes)
        for (unsigned seed : {4u, 5u}) {
            SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
            ClassifierPtr tree(Classifier::createFromProtobuf(cascadeModel(shape, seed), ""));
            ASSERT_TRUE(tree);
            PoolPtr pool(ImagePool::create());
            ASSERT_TRUE(tree->prepare(pool.get()));
            ASSERT_EQ(pool->update(image.get()), 0);
            std::vector<std::vector<ObjectCandidate>> inputs{candidates(w, h, kWindow, seed)};
            for (int step : {1, 2, 3})
                for (bool gaps : {false, true})
                    inputs.push_back(rowsWithGaps(w, h, kWindow, step, seed % 2, gaps, seed));
            for (const std::vector<ObjectCandidate>& input : inputs) {
                std::vector<ObjectCandidate> vector = input, scalar = input;
                EXPECT_TRUE(tree->evaluateFast(vector.begin(), vector.end(), Set));
                {
                    simd::ScalarScope off;
                    EXPECT_TRUE(tree->evaluateFast(scalar.begin(), scalar.end(), Set));
                }
                EXPECT_TRUE(sameCandidates(vector, scalar)) << input.size() << " windows";
            }
        }
}

}  // namespace
}  // namespace objed
