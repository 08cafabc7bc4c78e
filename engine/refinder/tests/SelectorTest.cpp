// Corner sets, perspective measures, line support sums and the form overload.
#include "engine/refinder/detail/Perspective.h"
#include "engine/refinder/detail/Selector.h"
#include "engine/refinder/tests/TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace nq::refinder {
namespace {

using testing::TestImage;

constexpr double kPi = 3.14159265358979323846;

// A line is a*x + b*y = c plus a weight. Horizontal(50) is (0, 2, 100), so code that took c as a
// pixel distance without normalising would read 100 instead of 50.
Line Horizontal(double y, double w = 1) { return {0, 2, 2 * y, w}; }  // not normalised on purpose
Line Vertical(double x, double w = 1) { return {3, 0, 3 * x, w}; }

// The corners of a w x h rectangle, centred in the image plane, turned by `tilt_deg` about
// the x axis at depth f and projected back with focal f, plus the image centre.
nq::quad2<double> TiltedRectangle(double w, double h, double tilt_deg, double f, nq::pnt2<double> centre) {
    const double t = tilt_deg * kPi / 180;
    nq::quad2<double> q;
    // Corners run top-left, top-right, bottom-right, bottom-left with y pointing down.
    const double xs[4] = {-w / 2, w / 2, w / 2, -w / 2}, ys[4] = {-h / 2, -h / 2, h / 2, h / 2};
    for (int k = 0; k < 4; ++k) {
        // The tilt moves each row in depth: with h = 187.5, 40 degrees and f = 720, z runs from
        // about 659.7 to 780.3. It has to stay positive, or the division below mirrors the corner.
        const double y = ys[k] * std::cos(t), z = f + ys[k] * std::sin(t);
        q[k] = {centre.x + f * xs[k] / z, centre.y + f * y / z};
    }
    return q;
}

TEST(CornerSet, EveryPairInListOrderWithNormalisedLinesAndMeanWeight) {
    const std::vector<Corner> corners =
        GetCornerSet({Horizontal(10, 2), Horizontal(50, 4)}, {Vertical(5, 0), Vertical(20, 6), Vertical(30, 1)});
    ASSERT_EQ(corners.size(), 6u);
    // The horizontal index varies slowest, so pair (1, 2) is at 1 * 3 + 2 = 5: y = 50 meets x = 30
    // with weight (4 + 1) / 2 = 2.5. The zero-weight vertical still takes its slots.
    const Corner& c = corners[1 * 3 + 2];
    EXPECT_EQ(c.index1, 1u);
    EXPECT_EQ(c.index2, 2u);
    EXPECT_NEAR(c.point.x, 30, 1e-12);
    EXPECT_NEAR(c.point.y, 50, 1e-12);
    EXPECT_DOUBLE_EQ(c.weight, 2.5);
    EXPECT_DOUBLE_EQ(c.line1.b, 1);
    EXPECT_DOUBLE_EQ(c.line1.c, 50);
    EXPECT_DOUBLE_EQ(c.line2.a, 1);
    EXPECT_DOUBLE_EQ(c.line1.weight, 4);
    EXPECT_TRUE(GetCornerSet({}, {Vertical(1)}).empty());
}

TEST(PerspectiveRestoration, RatioOfTiltedRectangleIsItsTrueSideRatio) {
    const nq::size2<int> size(640, 480);
    // The diagonal is 800, so f = 720. The tilted cases return 300 / 187.5 = 1.6 only if the
    // factor 0.9 is applied to the diagonal too.
    const double f = 0.9 * std::sqrt(640.0 * 640 + 480 * 480);
    for (const double tilt : {0.0, 20.0, 40.0}) {
        const nq::quad2<double> q = TiltedRectangle(300, 187.5, tilt, f, {320, 240});
        EXPECT_NEAR(ComputePerspectiveRatio(size, q, 0.9), 1.6, 1e-9) << tilt;
        nq::quad3<double> restored;
        double measured = 0;
        nq::quad2<double> centred = q;
        // The restoration takes coordinates relative to the image centre, so the centre added by
        // TiltedRectangle is removed first.
        for (int k = 0; k < 4; ++k) centred[k] = {q[k].x - 320, q[k].y - 240};
        ASSERT_TRUE(nq::restore_parallelogram_by_projection(centred, restored, f, measured));
        EXPECT_NEAR(measured, tilt * kPi / 180, 1e-9);
    }
    // Right angles hold after restoration at the width-based focal length.
    const nq::quad2<double> q = TiltedRectangle(300, 200, 30, 0.9 * 640, {320, 240});
    EXPECT_NEAR(ComputePerspectiveCosAngle(size, q), 0, 1e-9);
    // A sheared parallelogram in the image plane keeps its shear.
    const nq::quad2<double> sheared({200, 200}, {400, 200}, {450, 300}, {250, 300});
    // The sides at the first corner are (200, 0) and (50, 100), so the cosine is 50 / 111.8 =
    // 0.447; the absolute value leaves open which corner is measured.
    EXPECT_NEAR(std::abs(ComputePerspectiveCosAngle(size, sheared)), 50 / std::hypot(50.0, 100.0), 1e-9);
}

TEST(PerspectiveRestoration, DegenerateOrBehindCameraFailsAndLeavesOutputs) {
    struct Case {
        const char* name;
        nq::quad2<double> quad;
    };
    // The third quad fails on depth: a parallelogram needs z0 + z2 = z1 + z3, but corners 0 and 2
    // lie at y = -10 and corners 1 and 3 at y = 10, which forces both sums to 0.
    const Case cases[] = {
        {"all corners equal", nq::quad2<double>({1, 1}, {1, 1}, {1, 1}, {1, 1})},
        {"collinear first three", nq::quad2<double>({0, 0}, {10, 0}, {20, 0}, {5, 5})},
        {"self-crossing", nq::quad2<double>({-10, -10}, {10, 10}, {10, -10}, {-10, 10})},
    };
    for (const Case& c : cases) {
        nq::quad3<double> restored;
        // Sentinel values: a failed call must leave both outputs as they were, not half filled.
        restored[0] = {7, 7, 7};
        double tilt = 42;
        EXPECT_FALSE(nq::restore_parallelogram_by_projection(c.quad, restored, 100.0, tilt)) << c.name;
        EXPECT_EQ(restored[0], (nq::pnt3<double>(7, 7, 7))) << c.name;
        EXPECT_EQ(tilt, 42) << c.name;
        EXPECT_EQ(ComputePerspectiveRatio({100, 100}, c.quad, 0.9), 0) << c.name;
    }
}

TEST(LineSums, WalksBeyondStartAndTakesTheStrongestValueNearTheLine) {
    TestImage img(20, 10, 1, 0);
    for (int x = 0; x < 20; ++x) img.at(x, 5) = 200;
    img.at(12, 6) = 250;
    const Line row5 = Horizontal(5);
    const Line row4 = Horizontal(4);
    struct Case {
        const char* name;
        Line line;
        int half_width, start, step, length;
        float expected;
    };
    // The walk begins one step past start, and the sum is divided by the full length even where
    // steps fall outside the image. From 9 it visits x = 10 to 13; half width 1 adds rows 4 and 6
    // and finds 250 at x = 12, giving 850 / 4 = 212.5. From 17 just 18 and 19 count: 400 / 4 =
    // 100. Bad arguments give -1, which no sum of 8-bit pixels can reach.
    const Case cases[] = {
        {"on the row", row5, 0, 9, +1, 4, 200},
        {"neighbour row reached by half width", row5, 1, 9, +1, 4, (200 + 200 + 250 + 200) / 4.0f},
        {"row missed without half width", row4, 0, 9, +1, 4, 0},
        {"stops at the image end", row5, 0, 17, +1, 4, 400 / 4.0f},
        {"last column stepping outward visits nothing", row5, 1, 19, +1, 5, 0},
        {"columns left of the image are skipped", row5, 0, -3, +1, 5, 600 / 5.0f},
        {"walks left", row5, 0, 2, -1, 5, 400 / 5.0f},
        {"line outside the rows adds 0", Horizontal(30), 1, 0, 1, 5, 0},
        {"bad step", row5, 0, 5, 2, 4, -1},
        {"negative half width", row5, -1, 5, 1, 4, -1},
        {"no length", row5, 0, 5, 1, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SumHorizontalLinePixels(c.line, img.get(), c.half_width, c.start, c.step, c.length), c.expected)
            << c.name;

    // The vertical sum is the same along rows, on a line given with any normal length.
    TestImage tall(10, 20, 1, 0);
    for (int y = 0; y < 20; ++y) tall.at(5, y) = 100;
    EXPECT_FLOAT_EQ(SumVerticalLinePixels(Vertical(5), tall.get(), 0, 9, +1, 4), 100);
    EXPECT_FLOAT_EQ(SumVerticalLinePixels(Vertical(5), tall.get(), 0, 19, +1, 4), 0);

    TestImage rgb(5, 5, 3, 9);
    const MinImg empty;
    EXPECT_EQ(SumHorizontalLinePixels(row5, rgb.get(), 0, 0, 1, 2), -1);
    EXPECT_EQ(SumHorizontalLinePixels(row5, &empty, 0, 0, 1, 2), -1);
    EXPECT_EQ(SumVerticalLinePixels(row5, nullptr, 0, 0, 1, 2), -1);
}

// Four sides of the rectangle [x0, x1] x [y0, y1] on a size.width x size.height image, one
// line each, with blank edge images at region scale.
struct FormSides {
    std::vector<LineData> datas;
    std::vector<TestImage*> images;
    FormSides(double x0, double y0, double x1, double y1, nq::size2<int> size) {
        const nq::rect2<int> regions[4] = {{0, 0, size.width, 80},
                                           {size.width - 80, 0, 80, size.height},
                                           {0, size.height - 80, size.width, 80},
                                           {0, 0, 80, size.height}};
        // Lines use whole-image coordinates, edge images region ones: on a 200-pixel-high image y
        // = 150 is row 30 of the bottom region. The weights average (0.8 + 0.6 + 0.8 + 0.6) / 4 =
        // 0.7.
        const Line lines[4] = {Horizontal(y0, 0.8), Vertical(x1, 0.6), Horizontal(y1, 0.8), Vertical(x0, 0.6)};
        for (int i = 0; i < 4; ++i) {
            LineData d;
            d.Assign(regions[i]);
            TestImage edges(regions[i].width, regions[i].height, 1, 0);
            d.AttachImage(edges.get());
            d.lines = {lines[i]};
            datas.push_back(std::move(d));
        }
    }
};

TEST(FormSelection, RatioFoldingAndExpectedSizes) {
    const nq::size2<int> size(200, 200);
    // A frontal 50 x 100 rectangle: top over right is 0.5.
    struct Case {
        const char* name;
        bool predefined;
        std::vector<nq::size2<int>> expected;
        double ratio, score;
    };
    const double plain = 0.7;  // mean line weight, no edges beyond the corners
    // Folding turns the measured 0.5 into 2 but leaves the expected sizes alone, so (1, 2) stays
    // at 0.5 and is 1.5 away. A predefined orientation keeps 0.5. The nearest expected ratio
    // counts; without one the quad is still returned, with a score near 0.
    const Case cases[] = {
        {"folded, matching (2, 1)", false, {{2, 1}}, 2.0, plain},
        {"folded, (1, 2) lies 1.5 away", false, {{1, 2}}, 2.0, plain / 30},
        {"predefined, matching (1, 2)", true, {{1, 2}}, 0.5, plain},
        {"predefined, (2, 1) lies 1.5 away", true, {{2, 1}}, 0.5, plain / 30},
        {"nearest of several", false, {{1, 2}, {4, 2}}, 2.0, plain},
        {"no expected size", false, {}, 2.0, plain / 2e11},
    };
    for (const Case& c : cases) {
        SelectorSettings s;
        s.predefined_orientation = c.predefined;
        s.expected_sizes_ = c.expected;
        FormSides sides(75, 50, 125, 150, size);
        const std::vector<QuadVariant> v = Selector(s).Process(sides.datas, size);
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_NEAR(v[0].ratio, c.ratio, 1e-9) << c.name;
        EXPECT_NEAR(v[0].score, c.score, 1e-12) << c.name;
        EXPECT_EQ(v[0].cosangle, 0) << c.name;
        EXPECT_NEAR(v[0].quad[0].x, 75, 1e-9);
        EXPECT_NEAR(v[0].quad[2].y, 150, 1e-9);
    }
}

TEST(FormSelection, EdgesRunningOnPastTheCornersLowerTheScore) {
    const nq::size2<int> size(200, 200);
    SelectorSettings s;
    s.expected_sizes_ = {{2, 1}};
    FormSides clean(75, 50, 125, 150, size);
    FormSides overshoot(75, 50, 125, 150, size);
    // The top edge continues 20 pixels left of the top-left corner (row 50 of the top region).
    LineData& top = overshoot.datas[0];
    for (int x = 55; x < 75; ++x) GetMinImageLine(&top.image, 50)[x] = 255;
    const double clean_score = Selector(s).Process(clean.datas, size)[0].score;
    const double lowered = Selector(s).Process(overshoot.datas, size)[0].score;
    // 2040 is 8 * 255, so this one bright run costs 0.25 / 8 = 0.03125, taking the score from 0.7
    // to 0.66875.
    EXPECT_NEAR(clean_score - lowered, 0.25 * 255.0 * 15 / 15 / 2040, 1e-9);  // 15 of the 15 steps bright
}

TEST(FormSelection, KeepsImpossibleCombinationsAndOrdersByScore) {
    const nq::size2<int> size(200, 200);
    SelectorSettings s;
    s.expected_sizes_ = {{2, 1}};
    FormSides sides(75, 50, 125, 150, size);
    sides.datas[2].lines.push_back(Horizontal(20, 0.9));  // a bottom line above the top one
    const std::vector<QuadVariant> v = Selector(s).Process(sides.datas, size);
    // The quad whose bottom at y = 20 lies above its top at y = 50 is not dropped. Only the
    // descending order is checked, not which quad wins.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_GE(v[0].score, v[1].score);

    FormSides empty_side(75, 50, 125, 150, size);
    // A quad needs one line from each side, so a side without lines gives an empty result, while a
    // wrong number of sides throws.
    empty_side.datas[1].lines.clear();
    EXPECT_TRUE(Selector(s).Process(empty_side.datas, size).empty());

    std::vector<LineData> three(3);
    EXPECT_THROW(Selector(s).Process(three, size), std::invalid_argument);
}

}  // namespace
}  // namespace nq::refinder
