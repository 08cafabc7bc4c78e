/*
 * Fixes the conventions of lines and of the object that stores them: a line is a x + b y = c, and
 * a LineData owns its own copy of the edge image. The geometry tests call free functions on plain
 * values. The lifecycle test carries one object's state through assigning, attaching, moving and
 * cleaning, so its steps depend on their order.
 */
#include "engine/refinder/Line.h"
#include "engine/refinder/detail/LineData.h"
#include "engine/refinder/tests/TestImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nq::refinder {
namespace {

TEST(LineGeometry, IntersectLines) {
    struct Case {
        const char* name;
        Line l1, l2;
        double x, y;
    };
    // Parallel and identical lines give (0, 0), the same value as a true crossing at the origin.
    // The diagonals are x - y = 0 and x + y = 4, which meet at (2, 2).
    const Case cases[] = {
        {"x=1 and y=2", {1, 0, 1, 0}, {0, 1, 2, 0}, 1, 2},
        {"parallel", {0, 1, 2, 0}, {0, 1, 5, 0}, 0, 0},
        {"same line", {0.6, 0.8, 3, 0}, {0.6, 0.8, 3, 0}, 0, 0},
        {"diagonals",
         {std::sqrt(0.5), -std::sqrt(0.5), 0, 0},
         {std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5) * 4, 0},
         2,
         2},
    };
    for (const Case& c : cases) {
        const auto p = IntersectLines(c.l1, c.l2);
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.name;
        EXPECT_NEAR(p.y, c.y, 1e-12) << c.name;
    }
}

TEST(LineGeometry, LineFromPoints_HorizontalHasDownwardNormalFlipped) {
    const Line l = LineFromPoints({0, 0}, {10, 0});
    EXPECT_EQ(l.a, 0.0);
    EXPECT_EQ(l.b, -1.0);
    EXPECT_EQ(l.c, 0.0);
    EXPECT_EQ(l.weight, 0.0);
    // The step (3, 4) has length 5, so up to sign the normal is (0.8, -0.6) and c is 0.8 * 1 - 0.6
    // * 2 = -0.4.
    const Line d = LineFromPoints({1, 2}, {4, 6});  // both points satisfy a x + b y = c
    EXPECT_NEAR(std::hypot(d.a, d.b), 1.0, 1e-12);
    EXPECT_NEAR(d.a * 1 + d.b * 2, d.c, 1e-12);
    EXPECT_NEAR(d.a * 4 + d.b * 6, d.c, 1e-12);
}

TEST(LineDataLifecycle, AttachCleanAssignAndMove) {
    testing::TestImage edges(8, 4, 1, 7);
    LineData data;
    data.Assign({1, 2, 3, 4});
    ASSERT_EQ(data.AttachImage(edges.get()), 0);
    data.lines.push_back({0, 1, 2, 0.5});
    EXPECT_EQ(data.image.width, 8);
    EXPECT_EQ(data.image.height, 4);
    EXPECT_NE(data.image.data, edges.img.data);  // a deep copy
    EXPECT_EQ(testing::Pixel(data.image, 7, 3), 7);

    LineData moved(std::move(data));
    // The source must give up its pointer, or two objects would own one buffer.
    EXPECT_EQ(data.image.data, nullptr);
    EXPECT_EQ(moved.lines.size(), 1u);
    EXPECT_EQ(moved.region, (nq::rect2<int>{1, 2, 3, 4}));

    ASSERT_EQ(moved.AttachImage(edges.get()), 0);  // attaching clears the lines
    EXPECT_TRUE(moved.lines.empty());
    // Clean drops the image but keeps the region; Assign is what changes that.
    moved.Clean();
    EXPECT_EQ(moved.image.data, nullptr);
    EXPECT_EQ(moved.region, (nq::rect2<int>{1, 2, 3, 4}));
    moved.Assign({5, 6, 7, 8});
    EXPECT_EQ(moved.region, (nq::rect2<int>{5, 6, 7, 8}));
}

}  // namespace
}  // namespace nq::refinder
