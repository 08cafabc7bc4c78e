/*
 * Checks the quadrangle's index guards, bounding box and zero defaults. Out-of-range calls must
 * throw with the exact method name in the message and leave the corners as they were. The bounding
 * box cases compare all four integer fields and cover truncation, saturation and non-finite input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/geometry/Quadrangle.h"

using nq::trellid::Point;
using nq::trellid::Quadrangle;
using nq::trellid::Rectangle;

TEST(Quadrangle, AccessorsTakeOnlyIndicesZeroToThree) {
    // Corner i holds (2i + 1, 2i + 2), so a mixed-up index or coordinate shows in the value read.
    Quadrangle q({1, 2}, {3, 4}, {5, 6}, {7, 8});
    const Quadrangle& cq = q;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].x, 2 * i + 1);
        EXPECT_EQ(cq[i].y, 2 * i + 2);
        EXPECT_EQ(q.GetPoint(i).x, 2 * i + 1);
        q.SetPoint(i, {10.0 * i, -1});
        EXPECT_EQ(q.points[i].x, 10.0 * i);
    }
    struct Case {
        std::function<void(int)> call;
        const char* message;
    };
    const Case cases[] = {
        {[&](int i) { q[i].x = 1; }, "Quadrangle::operator[]: index must be in range [0..3]"},
        {[&](int i) { (void)cq[i]; }, "Quadrangle::operator[]: index must be in range [0..3]"},
        {[&](int i) { (void)q.GetPoint(i); }, "Quadrangle::GetPoint: index must be in range [0..3]"},
        {[&](int i) {
             q.SetPoint(i, {99, 99});
         },
         "Quadrangle::SetPoint: index must be in range [0..3]"},
    };
    // Taken after the first loop rewrote the corners; the last loop compares x with this copy to
    // show that no refused write got through.
    const Quadrangle before = q;
    for (const auto& c : cases)
        for (int index : {4, -1}) {
            // Indices 4 and -1 sit just outside the range on either side.
            try {
                c.call(index);
                ADD_FAILURE() << "no exception for " << index;
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i].x, before[i].x);
}

TEST(Quadrangle, BoundingRectangleTruncatesExtremesAndExtent) {
    struct Case {
        Quadrangle quad;
        Rectangle expected;
    };
    // In the second case x runs from -3.5 to 5.9, so x truncates to -3 and the width 9.4 to 9. In
    // the last, -1e12 and the extent 2e12 lie beyond int and saturate at its two ends.
    const Case cases[] = {
        {{{0.5, 0.5}, {10.9, 0.5}, {10.9, 20.7}, {0.5, 20.7}}, {0, 0, 10, 20}},
        {{{5.9, 1}, {2.2, 7.8}, {-3.5, 4}, {1, -2.5}}, {-3, -2, 9, 10}},
        {{}, {0, 0, 0, 0}},
        {{{1e12, 0}, {-1e12, 0}, {0, 1}, {0, 0}},
         {std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max(), 1}},
    };
    for (const auto& c : cases) {
        const Rectangle r = c.quad.GetBoundingRectangle();
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

TEST(Quadrangle, BoundingRectangleOfNonFiniteCornerIsRefused) {
    // Infinity is refused like NaN, whereas large finite corners saturate.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Quadrangle q({0, 0}, {10, 0}, {10, bad}, {0, 10});
        EXPECT_THROW(q.GetBoundingRectangle(), std::invalid_argument);
    }
}

TEST(GeometryValues, DefaultsAreZero) {
    const Quadrangle q;
    for (const auto& p : q.points) {
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
    const Rectangle r;
    EXPECT_EQ(r.x + r.y + r.width + r.height, 0);
    const Point p(1.5, -2);
    EXPECT_EQ(p.y, -2);
}
