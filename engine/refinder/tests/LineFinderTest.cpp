/*
 * Draws small images whose edges lie at known rows or columns and checks that the line searches
 * return those positions as lines a x + b y = c. Three entry points take part: FindLinesInRect on
 * a region of an image, FindLines with an edge image for a strip, and FindLines with score rows
 * for a whole frame. A count of zero or less yields nothing from the strip search but one line per
 * slice from the frame search. Peak selection and line erasing are tested on their own, and the
 * last test holds the vector code to exactly the scalar results.
 */
#include "engine/refinder/detail/HoughPeaks.h"
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/tests/TestImage.h"
#include "platform/simd/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace nq::refinder {
namespace {

using testing::KitImage;
using testing::Pixel;
using testing::TestImage;

// The tests here pass just the count, so the components flag stays false throughout.
LineFinderSettings Settings(int lines, bool components = false) { return {10, components, lines}; }

// y of a near-horizontal line at x, x of a near-vertical one at y.
double YAt(const Line& l, double x) { return (l.c - l.a * x) / l.b; }
// Divides by a, as YAt divides by b, so each helper suits one direction: the line (1, 0, 3) gives
// x = 3 at any y, while YAt would divide by zero.
double XAt(const Line& l, double y) { return (l.c - l.b * y) / l.a; }

// The steps are 160 grey levels at row 12 and 90 at row 28, so both edges are clear but of unequal
// strength.
TEST(StripSearch, TwoLinesOneAfterTheOther) {
    const TestImage src(120, 40, 3, [](int, int y) { return uint8_t(y < 12 ? 40 : y < 28 ? 200 : 110); });
    LineData data;
    data.Assign({0, 0, 120, 40});
    ASSERT_EQ(FindLinesInRect(src.get(), {0, 0, 120, 40}, Settings(2), data, false, 0.0), 0);
    ASSERT_EQ(data.lines.size(), 2u);
    EXPECT_GE(data.lines[0].weight, data.lines[1].weight);
    EXPECT_GT(data.lines[1].weight, 0.0);
    std::vector<double> rows;
    for (const Line& l : data.lines) {
        EXPECT_NEAR(std::hypot(l.a, l.b), 1.0, 1e-9);
        EXPECT_NEAR(std::abs(l.b), 1.0, 1e-3);
        rows.push_back(YAt(l, 60));
    }
    // Lines come back by falling weight, not by position, so the rows are sorted before they are
    // compared with the drawn edges.
    std::sort(rows.begin(), rows.end());
    EXPECT_NEAR(rows[0], 12, 1.0);
    EXPECT_NEAR(rows[1], 28, 1.0);
}

// The number of lines says nothing about whether an edge exists; a caller has to look at the
// weight.
TEST(StripSearch, EdgeFreeStrip_StillGivesTheCountOfZeroWeightLines) {
    const TestImage src(60, 30, 1, 90);
    const LineFinder finder{Settings(2), 0.0};
    std::vector<Line> lines;
    KitImage edges;
    ASSERT_EQ(finder.FindLines(src.get(), lines, &edges.img, false), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].weight, 0.0);
    EXPECT_EQ(lines[1].weight, 0.0);
    EXPECT_EQ(lines[0].c, lines[1].c);  // both from cell (0, 0)
}

// The image has a strong edge at row 15, so the empty result comes from the count alone.
TEST(StripSearch, NegativeOrZeroCount_FindsNothing) {
    const TestImage src(60, 30, 1, [](int, int y) { return uint8_t(y < 15 ? 40 : 200); });
    for (const int count : {0, -1}) {
        const LineFinder finder{Settings(count), 0.0};
        std::vector<Line> lines;
        KitImage edges;
        ASSERT_EQ(finder.FindLines(src.get(), lines, &edges.img, false), 0);
        EXPECT_TRUE(lines.empty()) << count;
    }
}

TEST(StripSearch, SideGapQuarter_SearchesTheMiddleSquareOnly) {
    // 400 x 50 with a gap of 0.25: squeezed to 100 x 50, columns 25..74 searched,
    // i.e. columns 100..299 of the strip.
    struct Case {
        const char* name;
        int from, to;
        bool found;
    };
    const Case cases[] = {{"edge in the middle", 100, 300, true}, {"edge at the ends only", -1, -1, false}};
    for (const Case& c : cases) {
        const TestImage src(400, 50, 1, [&](int x, int y) {
            // A negative from selects the complement: bright columns 0..99 and 300..399, which
            // squeeze to 0..24 and 75..99, just outside the searched part.
            const bool inside = c.from >= 0 ? (x >= c.from && x < c.to) : (x < 100 || x >= 300);
            return uint8_t(inside && y >= 25 ? 200 : 40);
        });
        const LineFinder finder{Settings(1), 0.25};
        std::vector<Line> lines;
        KitImage edges;
        ASSERT_EQ(finder.FindLines(src.get(), lines, &edges.img, false), 0) << c.name;
        // The length follows from the height and the gap: 50 / (1 - 2 * 0.25) = 100, so cutting 25
        // columns from each end leaves 50 x 50.
        EXPECT_EQ(edges.img.width, 100);
        EXPECT_EQ(edges.img.height, 50);
        // One line is returned in both cases; the weight tells them apart.
        ASSERT_EQ(lines.size(), 1u);
        if (c.found) {
            EXPECT_GT(lines[0].weight, 0.3) << c.name;
            const Line l{lines[0].a, lines[0].b, lines[0].c, 0};
            // The height stays 50, so a row found after squeezing is a row of the strip and needs
            // no scaling back.
            EXPECT_NEAR(YAt(l, 200) * 1.0, 25, 1.0) << c.name;
        } else {
            EXPECT_LT(lines[0].weight, 0.05) << c.name;
        }
    }
}

TEST(StripSearch, FindLinesInRect_OutsideImageThrows) {
    const TestImage src(50, 40, 1, 0);
    // One rectangle for each way out: a negative origin, a width of 51 in 50 columns, a far corner
    // at (55, 45) beyond 50 x 40, and a negative width.
    for (const nq::rect2<int> r : {nq::rect2<int>{-1, 0, 10, 10}, nq::rect2<int>{0, 0, 51, 10},
                                   nq::rect2<int>{45, 35, 10, 10}, nq::rect2<int>{0, 0, -3, 10}}) {
        LineData data;
        try {
            FindLinesInRect(src.get(), r, Settings(1), data, false, 0.0);
            ADD_FAILURE() << "no exception for " << r.x << "," << r.y << "," << r.width << "," << r.height;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Bad image region.");
        }
    }
}

TEST(StripSearch, FindLinesInRect_VerticalGivesImagePixelLines) {
    const TestImage src(200, 200, 3, [](int x, int) { return uint8_t(x < 90 ? 50 : 210); });
    const nq::rect2<int> region{60, 20, 60, 160};
    LineData data;
    data.Assign(region);
    ASSERT_EQ(FindLinesInRect(src.get(), region, Settings(1), data, true, 0.1), 0);
    ASSERT_EQ(data.lines.size(), 1u);
    const Line& l = data.lines[0];
    EXPECT_NEAR(std::hypot(l.a, l.b), 1.0, 1e-9);
    EXPECT_GT(std::abs(l.a), 0.999);
    // The edge lies 30 columns into the region, so 90 shows that the region's origin is added
    // back. Checking a second height also catches a tilt left over from squeezing the length from
    // 160 to 75.
    EXPECT_NEAR(XAt(l, 100), 90, 1.0);
    EXPECT_NEAR(XAt(l, 40), 90, 1.0);
    // The edge image keeps the region's upright orientation at the working scale.
    EXPECT_EQ(data.image.width, 60);
    EXPECT_EQ(data.image.height, 75);  // round(60 / 0.8)
    EXPECT_EQ(data.region, region);
}

// A bad gap gives a negative status and no lines, where a bad region throws, so callers meet both
// kinds of failure. At 0.5 the ends take the whole length, since 1 - 2 * 0.5 = 0.
TEST(StripSearch, GapOfHalfOrMore_ReturnsKitStatus) {
    const TestImage src(100, 40, 1, 0);
    for (const double gap : {0.5, 0.7, -0.5}) {
        LineData data;
        EXPECT_LT(FindLinesInRect(src.get(), {0, 0, 100, 40}, Settings(1), data, false, gap), 0) << gap;
        EXPECT_TRUE(data.lines.empty());
    }
}

TEST(WholeFrameSearch, ThreeSlicesAcrossOneSliceAlong) {
    // A landscape frame: the horizontal search cuts it into three slices, the vertical
    // search (on the transpose, taller than wide) uses one.
    const TestImage src(300, 100, 3, [](int x, int y) { return uint8_t((y < 50 ? 40 : 200) + (x < 150 ? 0 : 30)); });
    for (const int count : {0, -1}) {
        const LineFinder finder{Settings(count), 0.0};
        std::vector<Line> lines;
        std::vector<std::vector<uint8_t>> scores;
        ASSERT_EQ(finder.FindLines(src.get(), lines, scores, false), 0);
        ASSERT_EQ(lines.size(), 3u) << count;
        ASSERT_EQ(scores.size(), 3u);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(std::abs(lines[i].b), 1.0, 1e-3);
            // Lines of all three slices are in frame coordinates, so the same x = 150 serves for
            // each of them.
            EXPECT_NEAR(YAt(lines[i], 150), 50, 1.0);
            if (i > 0) {
                EXPECT_LE(lines[i].weight, lines[i - 1].weight);
            }
            // A score row spans the full frame width, not the 100 or so columns of the slice its
            // line came from.
            ASSERT_EQ(scores[i].size(), 300u);
        }
        // The score of a line is the edge strength along it.
        int lit = 0;
        for (uint8_t v : scores[0]) lit += v > 0;
        EXPECT_GT(lit, 250);

        lines.clear();
        // scores still holds three rows from the first search and must come back with one, so the
        // call replaces its contents.
        ASSERT_EQ(finder.FindLines(src.get(), lines, scores, true), 0);
        ASSERT_EQ(lines.size(), 1u) << count;
        EXPECT_NEAR(std::abs(lines[0].a), 1.0, 1e-3);
        EXPECT_NEAR(XAt(lines[0], 30), 150, 1.0);
        EXPECT_NEAR(XAt(lines[0], 70), 150, 1.0);
        ASSERT_EQ(scores.size(), 1u);
        EXPECT_EQ(scores[0].size(), 100u);  // columns of the transposed frame
    }
}

TEST(WholeFrameSearch, PeakSelection_KeepsPeaksTenCellsApart) {
    const std::vector<WeightedPoint> peaks{{0, 0, 100}, {7, 7, 90}, {6, 8, 80}, {20, 0, 70}, {30, 0, 60}};
    struct Case {
        size_t count;
        std::vector<int> xs;
    };
    // A count of 0 acts like 1, and a skipped peak uses up no place: count 2 gives 0 and 6. (30,
    // 0) is exactly 10 from (20, 0) and stays, so count 10 ends with four peaks.
    for (const Case& c : {Case{0, {0}}, Case{1, {0}}, Case{2, {0, 6}}, Case{3, {0, 6, 20}}, Case{10, {0, 6, 20, 30}}}) {
        const auto selected = detail::SelectPeaks(peaks, c.count);
        std::vector<int> xs;
        for (const auto& p : selected) xs.push_back(p.x);
        EXPECT_EQ(xs, c.xs) << c.count;  // (7, 7) is 9.9 from (0, 0): skipped; (6, 8) is 10: kept
    }
}

TEST(EraseLine, ClearsThreeRowsAlongTheLine) {
    struct Case {
        const char* name;
        Line line;
        // Inclusive rows expected to be cleared; -1, -1 matches no row, so the image must stay at
        // 9. Column 4 is read because it lies next to the vertical line x = 3 and would show a
        // sideways erase.
        int first, last;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"y = 5", {0, 1, 5, 0}, 4, 6},
        {"y = 0 at the border", {0, 1, 0, 0}, 0, 1},
        {"vertical line (b = 0)", {1, 0, 3, 0}, -1, -1},
        {"not a number", {0, 1, nan, 0}, -1, -1},
        {"far outside", {0, 1, 1e300, 0}, -1, -1},
    };
    for (const Case& c : cases) {
        TestImage img(10, 10, 3, 9);
        LineFinder{}.EraseLine(img.get(), c.line);
        for (int y = 0; y < 10; ++y)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(img.at(4, y, ch), (y >= c.first && y <= c.last) ? 0 : 9) << c.name << " row " << y;
    }
}

// EraseLine returns void, so an exception is how a failed read of the pixel size reaches the
// caller.
TEST(EraseLine, UnreadablePixelSize_Throws) {
    try {
        LineFinder{}.EraseLine(nullptr, Line{0, 1, 1, 0});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The text includes the signature and the source position of the failing call, so changing
        // either in EraseLine means updating it here.
        EXPECT_STREQ(e.what(),
                     "Call of [bits_per_pixel] from [void nq::refinder::LineFinder::EraseLine(const MinImg *, const "
                     "nq::refinder::Line &) const:29] failed with error BAD_ARGS");
    }
}

// The whole-frame search's vector paths (each Hough row's largest cell, the peaks sixteen cells at
// a time) against its scalar code: the same lines, weights and scores in both directions, on
// frames of several lines and noise whose widths are not multiples of sixteen.
TEST(WholeFrameSearch, GivesTheScalarPathsValues) {
    std::mt19937 rng(5);
    // 97 and 211 leave 1 and 3 over a multiple of sixteen; the transposed widths 61, 90 and 150
    // leave 13, 10 and 6.
    for (const auto& [w, h] : {std::pair{97, 61}, std::pair{160, 90}, std::pair{211, 150}}) {
        const TestImage src(w, h, 3, [&](int x, int y) {
            const bool band = (y * 7 + x) / 29 % 2 == 0 || (x * 5 + y * 2) / 41 % 3 == 0;
            return uint8_t((band ? 180 : 50) + rng() % 30);
        });
        for (const bool transposed : {false, true}) {
            const LineFinder finder{Settings(-1), 0.0};
            std::vector<Line> vector_lines, scalar_lines;
            std::vector<std::vector<uint8_t>> vector_scores, scalar_scores;
            ASSERT_EQ(finder.FindLines(src.get(), vector_lines, vector_scores, transposed), 0);
            {
                // The braces end the scalar scope before the next round, whose first search must
                // run on the vector paths again.
                simd::ScalarScope off;
                ASSERT_EQ(finder.FindLines(src.get(), scalar_lines, scalar_scores, transposed), 0);
            }
            // Without this, two empty results would agree and the comparison would prove nothing.
            ASSERT_FALSE(scalar_lines.empty()) << w << "x" << h;
            ASSERT_EQ(vector_lines.size(), scalar_lines.size()) << w << "x" << h << " " << transposed;
            for (size_t i = 0; i < scalar_lines.size(); ++i) {
                // Compared without a tolerance, so even a different rounding order in one path
                // fails.
                EXPECT_EQ(vector_lines[i].a, scalar_lines[i].a) << i;
                EXPECT_EQ(vector_lines[i].b, scalar_lines[i].b) << i;
                EXPECT_EQ(vector_lines[i].c, scalar_lines[i].c) << i;
                EXPECT_EQ(vector_lines[i].weight, scalar_lines[i].weight) << i;
            }
            EXPECT_EQ(vector_scores, scalar_scores);
        }
    }
}

}  // namespace
}  // namespace nq::refinder
