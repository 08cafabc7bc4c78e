// Haar feature kinds: their formulas on hand-computed integral images.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/objed/Haar1PwClassifier.h"
#include "engine/objed/Haar1StumpClassifier.h"
#include "engine/objed/Haar2PwClassifier.h"
#include "engine/objed/Haar2StumpClassifier.h"
#include "engine/objed/Haar3PwClassifier.h"
#include "engine/objed/Haar3StumpClassifier.h"
#include "engine/objed/tests/ModelTestSupport.h"
#include "engine/objed/tests/PoolFixtures.h"

namespace objed {
namespace {

using namespace objed::test;

// 40 x 20: columns 0..19 are 200, columns 20..39 are 50.
std::vector<int> twoHalves() {
    std::vector<int> v;
    // Samples go in row by row, and rows are alike, so a sum depends on the columns covered and
    // the height alone.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) v.push_back(x < 20 ? 200 : 50);
    return v;
}

// Rectangles 8 x 8 left of, right of and two steps right of the centre.
pb::objed::Classifier leaf(const std::string& type, std::vector<double> values, int threshold = 0,
                           bool normalize = false) {
    pb::objed::Classifier m = node(type, 33, 33);  // room for three 8-wide rectangles right of -8
    // The rectangle count is read from the digit in the type name; a name with neither 1 nor 2
    // gets three.
    const int rects = type.find('1') != std::string::npos ? 1 : type.find('2') != std::string::npos ? 2 : 3;
    // Around the centre (20, 10) the rectangles cover columns 12 to 19, 20 to 27 and 28 to 35, on
    // rows 6 to 13. The first lies wholly in the 200 half, the others in the 50 half.
    for (int i = 0; i < rects; ++i) setRect(m.add_rects(), -8 + 8 * i, -4, 8, 8);
    m.add_preprocs("gray");
    for (double v : values) m.add_values(v);
    m.set_threshold(threshold);
    m.set_normalize(normalize);
    return m;
}

// Ties a classifier to a pool for its whole life, so the pool has to be declared first and
// destroyed last.
struct Bound {
    std::unique_ptr<Classifier> classifier;
    explicit Bound(const pb::objed::Classifier& m, ImagePool& pool)
        : classifier(Classifier::createFromProtobuf(m, "")) {
        EXPECT_TRUE(classifier) << m.type();
        // ASSERT returns from the function and can't be used in a constructor, so a model that
        // failed to build is recorded above and skipped here.
        if (classifier) {
            EXPECT_TRUE(classifier->prepare(&pool));
        }
    }
    float at(int x, int y) const {
        // No test expects -99, so an evaluate that reports success without writing a score shows
        // up.
        float s = -99;
        EXPECT_TRUE(classifier->evaluate(&s, x, y));
        return s;
    }
    // The start value is what the candidate holds before the call; it matters to Add and Max,
    // while Set overwrites it.
    float fastAt(int x, int y, UpdateScoreLogic logic = Set, float start = 0) const {
        std::vector<ObjectCandidate> c{ObjectCandidate(x, y, start)};
        EXPECT_TRUE(classifier->evaluateFast(c.begin(), c.end(), logic));
        return c[0].score;
    }
};

// The members build on one another in declaration order: the integral is computed from the image
// and the pool hands out that integral. Reordering them would read an object before it is
// constructed.
class HaarFeature : public ::testing::Test {
protected:
    OwnedImage image{40, 20, 1, twoHalves()};
    HandIntegral integral{image};
    FixedIntegralPool pool{integral.integral.get()};
};

// The cases come in pairs with adjacent thresholds on either side of the boundary, so an error of
// one in the formula flips a result. For two means the difference is 150: threshold 202 asks for
// more than 149 and holds, 203 asks for more than 151 and fails. With one rectangle, threshold 200
// gives 12800 > 12800, which shows that the comparison is strict.
TEST_F(HaarFeature, StumpTestsAtTheirThresholds) {
    const std::vector<double> v = {1, -1};
    struct Case {
        const char* name;
        pb::objed::Classifier model;
        float expected;
    };
    // At the centre (20, 10): m0 = 200, m1 = 50, m2 = 50; S0 = 12800, S1 = S2 = 3200.
    const Case cases[] = {
        {"2 means: 150 > 2*202-255", leaf("haar2StumpClassifier", v, 202), 1},
        {"2 means: 150 > 2*203-255 fails", leaf("haar2StumpClassifier", v, 203), -1},
        {"2 normalized: 255*S0 > 203*(S0+S1+1)", leaf("haar2StumpClassifier", v, 203, true), 1},
        {"2 normalized: 255*S0 > 204*(S0+S1+1) fails", leaf("haar2StumpClassifier", v, 204, true), -1},
        {"3 means: 200 > 3*151-255", leaf("haar3StumpClassifier", v, 151), 1},
        {"3 means: 200 > 3*152-255 fails", leaf("haar3StumpClassifier", v, 152), -1},
        {"3 normalized: 255*(S0+S2) > 212*(S0+S1+S2+1)", leaf("haar3StumpClassifier", v, 212, true), 1},
        {"3 normalized: 255*(S0+S2) > 213*(S0+S1+S2+1) fails", leaf("haar3StumpClassifier", v, 213, true), -1},
        {"1: S > 199*64", leaf("haar1StumpClassifier", v, 199), 1},
        {"1: S > 200*64 fails", leaf("haar1StumpClassifier", v, 200), -1},
    };
    for (const auto& c : cases) {
        Bound b(c.model, pool);
        EXPECT_EQ(b.at(20, 10), c.expected) << c.name;
        EXPECT_EQ(b.fastAt(20, 10), c.expected) << c.name;
    }
}

TEST_F(HaarFeature, PiecewiseFeatureValuesPickTheirBins) {
    std::vector<double> bins16;
    // Bin i holds the value i, so the score is the index of the bin that was picked.
    for (int i = 0; i < 16; ++i) bins16.push_back(i);
    struct Case {
        const char* name;
        pb::objed::Classifier model;
        int x;
        float expected;
    };
    // The feature is brought into 0 to 255 and the bin is (count * feature) >> 8. At x = 8 the
    // first two rectangles cover columns 0 to 15, all 200; at x = 32 the first one covers columns
    // 24 to 31, all 50.
    const Case cases[] = {
        // (200 + 255 - 50) >> 1 = 202; (16 * 202) >> 8 = 12.
        {"2 means", leaf("haar2PwClassifier", bins16), 20, 12},
        // Equal means: 255 >> 1 = 127; (16 * 127) >> 8 = 7.
        {"2 equal means", leaf("haar2PwClassifier", bins16), 8, 7},
        // trunc(3264000 / 16001) = 203; (16 * 203) >> 8 = 12.
        {"2 normalized", leaf("haar2PwClassifier", bins16, 0, true), 20, 12},
        // (200 + 255 - 50 + 50) / 3 = 151; (16 * 151) >> 8 = 9.
        {"3 means", leaf("haar3PwClassifier", bins16), 20, 9},
        // trunc(255 * 16000 / 19201) = 212; (16 * 212) >> 8 = 13.
        {"3 normalized", leaf("haar3PwClassifier", bins16, 0, true), 20, 13},
        // m0 = 200; (16 * 200) >> 8 = 12; right half: 50 -> 3.
        {"1 left", leaf("haar1PwClassifier", bins16), 20, 12},
        {"1 right", leaf("haar1PwClassifier", bins16), 32, 3},
    };
    for (const auto& c : cases) {
        Bound b(c.model, pool);
        EXPECT_EQ(b.at(c.x, 10), c.expected) << c.name;
        EXPECT_EQ(b.fastAt(c.x, 10), c.expected) << c.name;
        // Starting from 100 tells adding apart from overwriting: bin 12 must give 112.
        EXPECT_EQ(b.fastAt(c.x, 10, Add, 100), 100 + c.expected) << c.name;
    }
}

// The divisor is the sum of the areas plus 1, so black pixels give 0 / 1 rather than a division by
// zero, and bin 0 holds 5.
TEST(HaarFeatureBlack, NormalizedOnZeroSums_TakesTheFirstBin) {
    OwnedImage black(40, 20, 1);
    HandIntegral integral(black);
    FixedIntegralPool pool(integral.integral.get());
    Bound b(leaf("haar2PwClassifier", {5, 6, 7, 8}, 0, true), pool);
    EXPECT_EQ(b.at(20, 10), 5);
    std::vector<ObjectCandidate> c{ObjectCandidate(20, 10, 0)};
    // The approximate path divides on its own, so the zero case is checked there as well.
    EXPECT_TRUE(b.classifier->evaluateFastAndApproximately(c.begin(), c.end(), Set));
    EXPECT_EQ(c[0].score, 5);
}

TEST_F(HaarFeature, ApproximateIndex_IsTheIntegerQuotient) {
    std::vector<double> bins16;
    for (int i = 0; i < 16; ++i) bins16.push_back(i);
    Bound b(leaf("haar2PwClassifier", bins16, 0, true), pool);
    // The second window straddles the halves: its right rectangle covers columns 16 to 23, four at
    // 200 and four at 50 over 8 rows, which sums to 8000.
    std::vector<ObjectCandidate> c{ObjectCandidate(20, 10, 0), ObjectCandidate(16, 10, 0)};
    EXPECT_TRUE(b.classifier->evaluateFastAndApproximately(c.begin(), c.end(), Set));
    EXPECT_EQ(c[0].score, 12);  // 12800 * 16 / 16001
    EXPECT_EQ(c[1].score, 9);   // 12800 * 16 / (12800 + 8000 + 1)
}

TEST(HaarFeatureMeans, AreExactFloorQuotients) {
    // A fixed seed and plain remainders, rather than a library distribution, give the same trials
    // on every platform.
    std::mt19937 rng(7);
    std::vector<int> samples(64 * 48);
    for (auto& s : samples) s = static_cast<int>(rng() % 256);
    OwnedImage image(64, 48, 1, samples);
    HandIntegral integral(image);
    FixedIntegralPool pool(integral.integral.get());
    std::vector<double> identity;
    // With 256 identity bins the index is (256 * mean) >> 8, the mean itself, so the score exposes
    // the quotient without loss.
    for (int i = 0; i < 256; ++i) identity.push_back(i);
    for (int trial = 0; trial < 200; ++trial) {
        // Sides run from 0 to 12, so rectangles without area are among the trials.
        const int w = static_cast<int>(rng() % 13), h = static_cast<int>(rng() % 13);
        // The offsets keep the rectangle within -12 to 12 of the centre: with w = 12, x runs from
        // -12 to 0. The remainder's divisor is at least 13, so it can't be zero.
        const int x = -12 + static_cast<int>(rng() % (25 - w)), y = -12 + static_cast<int>(rng() % (25 - h));
        pb::objed::Classifier m = node("haar1PwClassifier");
        setRect(m.add_rects(), x, y, w, h);
        m.add_preprocs("gray");
        for (double v : identity) m.add_values(v);
        Bound b(m, pool);
        // Centres stay 12 from the left and top edges and at most at (51, 35), so the rectangle
        // ends by column 62 and row 46, inside the 64 x 48 image.
        const int cx = 12 + static_cast<int>(rng() % 40), cy = 12 + static_cast<int>(rng() % 24);
        uint32_t sum = 0;
        for (int yy = cy + y; yy < cy + y + h; ++yy)
            for (int xx = cx + x; xx < cx + x + w; ++xx) sum += static_cast<uint32_t>(image.at(xx, yy));
        // The expected mean is summed pixel by pixel, independently of the integral image; an
        // empty rectangle counts as 0.
        const uint32_t mean = w * h == 0 ? 0 : sum / static_cast<uint32_t>(w * h);
        ASSERT_EQ(b.at(cx, cy), static_cast<float>(mean)) << x << "," << y << " " << w << "x" << h;
    }
}

// Pins a difference between the paths that callers can observe: the threshold times the area is
// -64, which as an unsigned 32-bit number is 4294967232, more than the sum can reach.
TEST_F(HaarFeature, OneRectangleStumpWithNegativeThreshold_DiffersBetweenPaths) {
    Bound b(leaf("haar1StumpClassifier", {1, -1}, -1), pool);
    EXPECT_EQ(b.at(20, 10), -1);     // 12800 > (uint32)(-64) fails unsigned
    EXPECT_EQ(b.fastAt(20, 10), 1);  // 12800 > -64 holds signed
    // The group path has to side with the signed fast path. Its lanes are the windows at x = 20 to
    // 23, whose sums are all positive and so above -64.
    std::vector<ObjectCandidate4> groups(1);
    groups[0].x = 20;
    groups[0].y = 10;
    std::vector<ObjectCandidate> none;
    // Both ends are passed by non-const reference, so they need named variables even when a range
    // is empty.
    auto last4 = groups.end();
    auto last = none.end();
    EXPECT_TRUE(b.classifier->evaluateFastVector(groups.begin(), last4, none.begin(), last, Set));
    for (float s : groups[0].scores) EXPECT_EQ(s, 1);
}

TEST_F(HaarFeature, ScoreLogicFoldsTheValue) {
    Bound b(leaf("haar1StumpClassifier", {1, -1}, 199), pool);  // scores 1 at the centre
    EXPECT_EQ(b.fastAt(20, 10, Max, 1), 1);
    EXPECT_EQ(b.fastAt(20, 10, Max, 3), 3);
    // The new value 1 beats the old 0.5; the two lines above cover a tie and a larger old score.
    EXPECT_EQ(b.fastAt(20, 10, Max, 0.5f), 1);
    EXPECT_EQ(b.fastAt(20, 10, Set, 9), 1);
    // The value 7 has to act as Set: the old 9 is replaced, neither kept as the larger nor summed
    // to 10.
    EXPECT_EQ(b.fastAt(20, 10, static_cast<UpdateScoreLogic>(7), 9), 1);
    EXPECT_EQ(b.fastAt(20, 10, Add, 2), 3);
}

TEST_F(HaarFeature, VectorPath_ScoresGroupsAndSingles) {
    std::vector<double> bins16;
    for (int i = 0; i < 16; ++i) bins16.push_back(i);
    Bound b(leaf("haar1PwClassifier", bins16), pool);
    std::vector<ObjectCandidate4> groups(1);
    // The lanes' means are 125, 106, 87 and 68, which pick bins 7, 6, 5 and 4. As these differ,
    // swapped lanes would be noticed.
    groups[0].x = 24;  // lanes 24..27: the rectangle straddles the halves differently
    groups[0].y = 10;
    std::vector<ObjectCandidate> singles{ObjectCandidate(20, 10, 0)};
    std::vector<ObjectCandidate4> noGroups;
    // The singles are scored first with no groups, then the group with no singles, so that each
    // half of the call also meets an empty range.
    auto last4 = noGroups.end();
    auto last = singles.end();
    EXPECT_TRUE(b.classifier->evaluateFastVector(noGroups.begin(), last4, singles.begin(), last, Set));
    EXPECT_EQ(singles[0].score, 12);
    std::vector<ObjectCandidate> none;
    // Both ends were handed over by reference and belong to the other containers, so they are set
    // again before the second call.
    last4 = groups.end();
    last = none.end();
    EXPECT_TRUE(b.classifier->evaluateFastVector(groups.begin(), last4, none.begin(), last, Set));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(groups[0].scores[k], b.at(24 + k, 10)) << k;
}

TEST_F(HaarFeature, CloneAfterPrepare_ScoresTheSame) {
    for (const char* kind : kHaarKinds) {
        Bound b(haarLeaf(kind), pool);
        // The copy is taken from a bound classifier, yet it must not inherit the binding: evaluate
        // returns false until the copy has been prepared itself.
        std::unique_ptr<Classifier> copy(b.classifier->clone());
        float s = 0;
        EXPECT_FALSE(copy->evaluate(&s, 20, 10)) << kind;  // not bound yet
        ASSERT_TRUE(copy->prepare(&pool));
        // The centres lie left of, on and right of column 20, where the halves meet.
        for (int x : {14, 20, 26}) {
            float a = 0, c = 0;
            ASSERT_TRUE(copy->evaluate(&c, x, 10));
            a = b.at(x, 10);
            EXPECT_EQ(a, c) << kind << " at " << x;
        }
        EXPECT_EQ(copy->width(), b.classifier->width());
    }
}

TEST(HaarFeatureExpand, GrowsAnOddWindowAroundTheRectangles) {
    pb::objed::Classifier even = node("haar2StumpClassifier", 24, 24);
    setRect(even.add_rects(), -8, -4, 8, 8);
    setRect(even.add_rects(), 0, -4, 8, 8);
    even.add_preprocs("gray");
    even.add_values(1);
    even.add_values(-1);
    // Constructed directly and never prepared: growing works on the geometry alone and needs no
    // pool.
    Haar2StumpClassifier evenWindow(even);
    // Factors below 1 are refused, and the refusal leaves the window at 24.
    EXPECT_FALSE(evenWindow.canBeExpanded(0.999));
    EXPECT_FALSE(evenWindow.expand(0.999));
    EXPECT_EQ(evenWindow.width(), 24);
    EXPECT_TRUE(evenWindow.canBeExpanded(1.0));
    // A factor of 1 still changes an even window: 24 becomes 25, which has a middle pixel.
    EXPECT_TRUE(evenWindow.expand(1.0));
    EXPECT_EQ(evenWindow.width(), 25);
    EXPECT_EQ(evenWindow.height(), 25);
    EXPECT_TRUE(evenWindow.expand(1.0));  // odd and fitting: unchanged
    EXPECT_EQ(evenWindow.width(), 25);

    pb::objed::Classifier wide = node("haar1PwClassifier", 25, 25);
    // The rectangle reaches from -12 to 18, past the half width of 12. The window grows evenly
    // around its centre to 2 * 18 + 1 = 37, while the height already fits and stays 25.
    setRect(wide.add_rects(), -12, 0, 30, 2);
    wide.add_preprocs("gray");
    wide.add_values(1);
    Haar1PwClassifier grows(wide);
    EXPECT_TRUE(grows.expand(1.0));
    EXPECT_EQ(grows.width(), 37);
    EXPECT_EQ(grows.height(), 25);

    EXPECT_TRUE(grows.expand(2.0));
    // The scaled rectangle is read back from the serialized model: -12 and 30 have doubled to -24
    // and 60.
    const pb::objed::Classifier out = grows.serializeToProtobuf();
    EXPECT_EQ(out.rects(0).x(), -24);
    EXPECT_EQ(out.rects(0).width(), 60);
    EXPECT_FALSE(grows.expand(1e300));  // out of any sane size: unchanged
    EXPECT_EQ(grows.serializeToProtobuf().rects(0).width(), 60);
}

TEST(HaarFeatureZeroArea, GivesMeanZero) {
    OwnedImage image(40, 20, 1, twoHalves());
    HandIntegral integral(image);
    FixedIntegralPool pool(integral.integral.get());
    pb::objed::Classifier m = node("haar1PwClassifier");
    // Width 0 with height 5 makes the area zero, so the mean is taken as 0 instead of being
    // divided out, and the first of the two bins gives 3.
    setRect(m.add_rects(), 0, 0, 0, 5);
    m.add_preprocs("gray");
    m.add_values(3);
    m.add_values(4);
    Bound b(m, pool);
    EXPECT_EQ(b.at(20, 10), 3);
    EXPECT_EQ(pool.names, std::vector<std::string>{"gray"});
}

TEST(HaarFeatureOnPool, ReadsThePoolsIntegralOfAColourImage) {
    // The same halves in three equal channels: "gray" of it is the single-channel image above.
    std::vector<int> colour;
    // Channels are interleaved, so a pixel adds three equal samples in a row.
    for (int v : twoHalves()) colour.insert(colour.end(), {v, v, v});
    OwnedImage image(40, 20, 3, colour);
    ImagePool* pool = ImagePool::create();
    std::vector<double> bins16;
    for (int i = 0; i < 16; ++i) bins16.push_back(i);
    {
        // The inner block ends the classifiers before the pool they are bound to is destroyed.
        Bound stump(leaf("haar2StumpClassifier", {1, -1}, 202), *pool);
        Bound piecewise(leaf("haar3PwClassifier", bins16), *pool);
        // Both classifiers were prepared while the pool had no image; they read the pixels that
        // this update brings in.
        ASSERT_EQ(pool->update(image.get()), 0);
        // Two classifiers asked for the same channel, and the pool lists it once.
        EXPECT_EQ(pool->integralNames(), std::vector<std::string>{"gray"});
        EXPECT_EQ(stump.at(20, 10), 1);
        EXPECT_EQ(piecewise.at(20, 10), 9);
        EXPECT_EQ(piecewise.fastAt(20, 10), 9);
    }
    ImagePool::destroy(pool);
    // Destroying the pool also clears the caller's pointer.
    EXPECT_EQ(pool, nullptr);
}

}  // namespace
}  // namespace objed
