// The cascade translation: structure of a hand-made cascade, exact stage sums of the mapped
// two-rectangle stumps against the source's normalised rule taken at the reference deviation,
// refused files, and the installed face cascade (when present) loading as a detector.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "engine/objed/Classifier.h"
#include "engine/objed/Detector.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "platform/minimg/MinImg.h"
#include "tools/objed-cascade/CascadeConverter.h"

namespace {

const std::string kTiny = std::string(QV_TEST_DATA_DIR) + "/tiny_cascade.xml";

struct ClassifierDeleter {
    void operator()(objed::Classifier* c) const { objed::Classifier::destroy(c); }
};
struct PoolDeleter {
    void operator()(objed::ImagePool* p) const { objed::ImagePool::destroy(p); }
};
struct DetectorDeleter {
    void operator()(objed::Detector* d) const { objed::Detector::destroy(d); }
};

struct Rect {
    int x, y, w, h;
};

TEST(CascadeConverter, MapsUprightZeroSumStumpsAndDropsTheRest) {
    const objedcascade::Conversion c = objedcascade::convertCascade(kTiny);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.width, 8);
    EXPECT_EQ(c.height, 8);
    EXPECT_EQ(c.stages, 2);
    EXPECT_EQ(c.twoRectStumps, 2);
    EXPECT_EQ(c.threeRectStumps, 1);
    EXPECT_EQ(c.dropped, 3);  // tilted, a two-split tree, not zero-sum

    const pb::objed::Classifier& root = c.classifier;
    ASSERT_EQ(root.type(), "cascadeClassifier");
    ASSERT_EQ(root.children_size(), 2);
    ASSERT_EQ(root.children(0).children_size(), 2);
    ASSERT_EQ(root.children(1).children_size(), 1);
    // Rectangles are offsets from the centre pixel (4, 4): the weighted part first, then the whole;
    // the checkerboard as quadrant, whole, quadrant.
    struct Case {
        int stage, stump;
        const char* type;
        std::vector<Rect> rects;
    };
    const Case cases[] = {
        {0, 0, "haar2StumpClassifier", {{-4, -4, 4, 4}, {-4, -4, 8, 4}}},
        {0, 1, "haar2StumpClassifier", {{-1, -3, 2, 6}, {-3, -3, 6, 6}}},
        {1, 0, "haar3StumpClassifier", {{-4, -4, 4, 4}, {-4, -4, 8, 8}, {0, 0, 4, 4}}},
    };
    for (const auto& k : cases) {
        const pb::objed::Classifier& s = root.children(k.stage).children(k.stump);
        EXPECT_EQ(s.type(), k.type) << k.stage << "/" << k.stump;
        ASSERT_EQ(s.rects_size(), int(k.rects.size()));
        for (int i = 0; i < s.rects_size(); ++i) {
            EXPECT_EQ(s.rects(i).x(), k.rects[size_t(i)].x) << k.stage << "/" << k.stump << " rect " << i;
            EXPECT_EQ(s.rects(i).y(), k.rects[size_t(i)].y) << k.stage << "/" << k.stump << " rect " << i;
            EXPECT_EQ(s.rects(i).width(), k.rects[size_t(i)].w) << k.stage << "/" << k.stump << " rect " << i;
            EXPECT_EQ(s.rects(i).height(), k.rects[size_t(i)].h) << k.stage << "/" << k.stump << " rect " << i;
        }
    }
    std::unique_ptr<objed::Classifier, ClassifierDeleter> built(objed::Classifier::createFromProtobuf(root, ""));
    EXPECT_NE(built, nullptr);
}

// The source scores a stump leaf[0] when f / (N * deviation) < t, else leaf[1], with f the
// weighted rectangle sums and N the area of the window shrunk by one pixel; a stage passes when
// its sum reaches the stage threshold. Away from the threshold (where our floor means and
// integer thresholds may round differently) the translated stage must score that sum minus the
// stage threshold exactly.
TEST(CascadeConverter, StageSumsMatchTheNormalisedRuleAtTheReferenceDeviation) {
    objedcascade::ConversionOptions options;
    options.referenceDeviation = 40;
    const objedcascade::Conversion c = objedcascade::convertCascade(kTiny, options);
    ASSERT_TRUE(c.ok) << c.error;

    // Random 2x2 blocks, so that window means differ widely.
    constexpr int W = 64, H = 48;
    MinImg image{};
    ASSERT_EQ(NewMinImagePrototype(&image, W, H, 1, TYP_UINT8, true), 0);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grey(0, 255);
    for (int by = 0; by < H; by += 2)
        for (int bx = 0; bx < W; bx += 2) {
            const auto v = static_cast<uint8_t>(grey(rng));
            for (int y = by; y < by + 2; ++y)
                for (int x = bx; x < bx + 2; ++x) image.data[y * image.stride + x] = v;
        }
    const auto sum = [&](int x0, int y0, int w, int h) {
        double s = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) s += image.data[y * image.stride + x];
        return s;
    };

    std::unique_ptr<objed::ImagePool, PoolDeleter> pool(objed::ImagePool::create());
    ASSERT_EQ(pool->update(&image), 0);
    std::unique_ptr<objed::Classifier, ClassifierDeleter> stage(
        objed::Classifier::createFromProtobuf(c.classifier.children(0), ""));
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(stage->prepare(pool.get()));

    // Stage 0 of the fixture: whole, part (weight), t, leaves.
    struct Source {
        Rect whole, part;
        double weight, t, left, right;
    };
    const Source features[] = {
        {{0, 0, 8, 4}, {0, 0, 4, 4}, 2, 0.2222222222, -1.25, 0.75},
        {{1, 1, 6, 6}, {3, 1, 2, 6}, 3, -0.375, 0.5, -2.0},
    };
    const double stageThreshold = -0.5;
    const double norm = 6 * 6 * options.referenceDeviation;
    int compared = 0, passed = 0;
    for (int y0 = 0; y0 + 8 <= H; ++y0)
        for (int x0 = 0; x0 + 8 <= W; ++x0) {
            double expected = -stageThreshold;
            bool clear = true;
            for (const auto& f : features) {
                const double value = -sum(x0 + f.whole.x, y0 + f.whole.y, f.whole.w, f.whole.h) +
                                     f.weight * sum(x0 + f.part.x, y0 + f.part.y, f.part.w, f.part.h);
                const double K = f.whole.w * f.whole.h;  // f = K * (mean of part - mean of whole)
                if (std::fabs(value / K - f.t * norm / K) <= 3) clear = false;
                expected += value / norm < f.t ? f.left : f.right;
            }
            if (!clear) continue;
            float score = 0;
            ASSERT_TRUE(stage->evaluate(&score, x0 + 4, y0 + 4));
            EXPECT_NEAR(score, expected, 1e-5) << "window at " << x0 << "," << y0;
            ++compared;
            passed += expected > 0;
        }
    FreeMinImage(&image);
    // Both outcomes of the stage occur among the windows compared.
    EXPECT_GT(compared, 500);
    EXPECT_GT(passed, 20);
    EXPECT_LT(passed, compared - 20);
}

TEST(CascadeConverter, RefusesMissingAndForeignFiles) {
    const std::string missing = std::string(QV_BINARY_DIR) + "/no-such-cascade.xml";
    EXPECT_FALSE(objedcascade::convertCascade(missing).ok);
    const objedcascade::Conversion notCascade =
        objedcascade::convertCascade(std::string(QV_SOURCE_DIR) + "/tools/objed-cascade/CMakeLists.txt");
    EXPECT_FALSE(notCascade.ok);
    EXPECT_FALSE(notCascade.error.empty());
}

TEST(CascadeConverter, InstalledFaceCascadeLoadsAsADetector) {
    const std::string path = objedcascade::findOpenCvCascade("haarcascade_frontalface_default.xml");
    if (path.empty()) GTEST_SKIP() << "opencv-data is not installed";
    const objedcascade::Conversion c = objedcascade::convertCascade(path);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.stages, 25);
    EXPECT_EQ(c.dropped, 0);
    EXPECT_EQ(c.twoRectStumps + c.threeRectStumps, 2913);
    std::unique_ptr<objed::Detector, DetectorDeleter> detector(
        objed::Detector::createFromProtobuf(objedcascade::simpleDetectorModel(c.classifier, 1.1, 2, 480, 1), ""));
    EXPECT_NE(detector, nullptr);
}

// The alternative face cascade has one-pixel rectangles; left out on request, every stump kept
// has rectangles of two pixels or more.
TEST(CascadeConverter, LeavesOutOnePixelRectanglesOnRequest) {
    const std::string path = objedcascade::findOpenCvCascade("haarcascade_frontalface_alt.xml");
    if (path.empty()) GTEST_SKIP() << "opencv-data is not installed";
    const objedcascade::Conversion all = objedcascade::convertCascade(path);
    objedcascade::ConversionOptions options;
    options.twoPixelRectsOnly = true;
    const objedcascade::Conversion some = objedcascade::convertCascade(path, options);
    ASSERT_TRUE(all.ok && some.ok);
    EXPECT_EQ(all.dropped, 0);
    EXPECT_GT(some.dropped, 0);
    EXPECT_EQ(some.twoRectStumps + some.threeRectStumps + some.dropped, all.twoRectStumps + all.threeRectStumps);
    int small = 0;
    for (const auto& stage : some.classifier.children())
        for (const auto& stump : stage.children())
            for (const auto& r : stump.rects()) small += r.width() * r.height() < 2;
    EXPECT_EQ(small, 0);
    // A stage whose stumps all stay keeps its leaves as they were.
    ASSERT_EQ(some.stages, all.stages);
    for (int i = 0; i < all.stages; ++i) {
        const auto& a = all.classifier.children(i);
        const auto& b = some.classifier.children(i);
        if (a.children_size() != b.children_size()) continue;
        for (int k = 0; k < a.children_size(); ++k)
            EXPECT_EQ(a.children(k).values(0), b.children(k).values(0)) << i << " " << k;
    }
}

}  // namespace
