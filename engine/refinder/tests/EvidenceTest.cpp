#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/tests/TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace nq::refinder {
namespace {

using testing::TestImage;
using P = nq::pnt2<double>;

// Inside a convex polygon given clockwise on screen (y down).
bool Inside(const std::vector<P>& poly, double x, double y) {
    for (size_t k = 0; k < poly.size(); ++k) {
        const P a = poly[k], b = poly[(k + 1) % poly.size()];
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
    }
    return true;
}

TEST(ContourOutlines, FourSidedClosedEdgesOnlyAndLargeEnough) {
    struct Case {
        std::string name;
        std::vector<P> shape;  // clockwise; empty: a disc
        bool found;
    };
    const std::vector<Case> cases = {
        {"tilted sheet", {{40, 20}, {170, 35}, {160, 130}, {30, 115}}, true},
        // The border's first pixel lies halfway along the top side.
        {"nearly level sheet", {{40, 22}, {170, 20}, {168, 130}, {38, 128}}, true},
        {"triangle", {{40, 20}, {170, 60}, {50, 130}}, false},
        {"disc", {}, false},
        {"stamp under the share", {{90, 60}, {110, 60}, {110, 80}, {90, 80}}, false},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 3, [&](int x, int y) {
            const bool in = c.shape.empty() ? std::hypot(x - 100, y - 75) < 55 : Inside(c.shape, x + 0.5, y + 0.5);
            return uint8_t(in ? 210 : 60);
        });
        GreyImage grey;
        ASSERT_EQ(MakeContourGrey(image.img, grey), 0);
        const std::vector<nq::quad2<double>> found = ContourOutlines(grey, 0.05);
        ASSERT_EQ(!found.empty(), c.found) << c.name;
        if (!c.found) continue;
        // Every outline found is the sheet's, corners within the edge run's width (the evidence fits them later).
        for (const nq::quad2<double>& q : found)
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::hypot(q[k].x - c.shape[k].x, q[k].y - c.shape[k].y), 3.5) << c.name << " corner " << k;
    }
}

// A sheet's side is an edge between two regions; a rule drawn on the desk (mortar, a key's gap)
// is a line whose step is gone a few pixels on.
TEST(MeasureQuad, LinesAreNoEdges) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        std::function<bool(int, int)> bright;
        bool lines;
    };
    const auto in_box = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
    const std::vector<Case> cases = {
        {"sheet", [&](int x, int y) { return in_box(x, y, 50, 40, 150, 110); }, false},
        {"frame drawn outside",
         [&](int x, int y) { return in_box(x, y, 47, 37, 153, 113) && !in_box(x, y, 50, 40, 150, 110); }, true},
        {"frame drawn inside",
         [&](int x, int y) { return in_box(x, y, 50, 40, 150, 110) && !in_box(x, y, 53, 43, 147, 107); }, true},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) { return uint8_t(c.bright(x, y) ? 200 : 70); });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad, 2.5, true);
        for (int k = 0; k < 4; ++k) {
            EXPECT_GT(std::abs(e.sides[k].contrast), 40) << c.name << " side " << k;
            if (c.lines)
                EXPECT_GT(e.sides[k].ridge, 0.9) << c.name << " side " << k;
            else
                EXPECT_EQ(e.sides[k].ridge, 0) << c.name << " side " << k;
        }
    }
}

// A grid's line inside a printed page is no edge of the page when the grid's rows run on across
// it; the same line with the rows stopping there is. Documents of several kinds only.
TEST(MeasureQuad, PrintRunningAcrossASideMarksNoEdge) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        int rows_end;  // the page's rows run from x = 20 to here
        bool crossed;
    };
    const Case cases[] = {{"rows stop at the line", 150, false}, {"rows run on past the line", 190, true}};
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) {
            const bool page = x >= 50 && y >= 40 && y < 110 && x < 190;
            const bool rule = x >= 150 && x < 153 && y >= 40 && y < 110;
            const bool row = x >= 20 && x < c.rows_end && y % 10 < 3;
            return uint8_t(rule || (row && page) ? 60 : page ? 210 : 90);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence plain = MeasureQuad(grey, quad, 1), documents = MeasureQuad(grey, quad, 1, false, true);
        EXPECT_EQ(documents.sides[1].crossing >= 0.6, c.crossed) << c.name << ": " << documents.sides[1].crossing;
        EXPECT_EQ(plain.sides[1].crossing, 0) << c.name;
        EXPECT_NEAR(documents.quality, plain.quality - (c.crossed ? 1 : 0), 0.05) << c.name;
    }
}

// A sheet running off the frame: the share of its sides beyond the border earns the border's
// credit in a search for documents of several kinds (nothing can be seen there).
TEST(MeasureQuad, SidesBeyondTheFrameEarnTheBordersCredit) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 190}, {50, 190});  // the frame ends at y = 150
    TestImage image(200, 150, 1, [](int x, int y) { return uint8_t(x >= 50 && x < 150 && y >= 40 ? 210 : 70); });
    GreyImage grey;
    ASSERT_EQ(MakeGrey(image.img, grey), 0);
    const QuadEvidence plain = MeasureQuad(grey, quad, 1), documents = MeasureQuad(grey, quad, 1, false, true);
    ASSERT_GT(plain.sides[1].border, 0.2);
    EXPECT_NEAR(documents.quality - plain.quality, 0.6 * (plain.sides[1].border + plain.sides[3].border), 1e-9);
    EXPECT_GT(documents.quality, 3.3);
}

}  // namespace
}  // namespace nq::refinder
