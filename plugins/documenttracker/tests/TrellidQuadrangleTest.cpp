// Outline geometry: construction, quarter turns and the mapping into a portrait camera view.
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include "platform/ui/Path.h"
#include "plugins/documenttracker/TrellidOrientation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The tolerance absorbs floating-point rounding from the scaled mappings; the index in the message
// tells which corner failed.
void expectPoint(const TrellidQuadrangle& q, unsigned i, double x, double y) {
    const ui::Point p = q.getPointAtIndex(i);
    EXPECT_NEAR(p.x, x, 1e-9) << "point " << i;
    EXPECT_NEAR(p.y, y, 1e-9) << "point " << i;
}

// Corners run top left, top right, bottom right, bottom left, and the size argument has no
// influence on them.
TEST(TrellidQuadrangle, RectangleGivesItsCornersWhateverTheSize) {
    const auto q = TrellidQuadrangle::initWith({10, 20, 100, 50}, {7, 9});
    expectPoint(q, 0, 10, 20);
    expectPoint(q, 1, 110, 20);
    expectPoint(q, 2, 110, 70);
    expectPoint(q, 3, 10, 70);
}

// The size is that of the frame after the turn. Clockwise, (x, y) becomes (y, height - x), here
// 500 - 10 = 490; counter-clockwise it becomes (width - y, x), here 300 - 20 = 280.
TEST(TrellidQuadrangle, QuarterTurnsUseTheSizeNamed) {
    TrellidQuadrangle cw;
    cw.setPoint({10, 20}, 0);
    TrellidQuadrangle ccw = cw;
    cw.rotate90cw({300, 500});
    ccw.rotate90ccw({300, 500});
    expectPoint(cw, 0, 20, 490);
    expectPoint(ccw, 0, 280, 10);
}

TEST(TrellidQuadrangle, PointIndexOutsideZeroToThreeThrows) {
    TrellidQuadrangle q;
    EXPECT_THROW(q.setPoint({1, 1}, 4), std::out_of_range);
    EXPECT_THROW(q.getPointAtIndex(4), std::out_of_range);
    // As an unsigned value, -1 wraps to the largest index, so it must be refused like any other
    // beyond 3.
    EXPECT_THROW(q.getPointAtIndex(static_cast<unsigned>(-1)), std::out_of_range);
}

TEST(TrellidQuadrangle, PathClosesWithAnExplicitFourthLine) {
    const auto path = TrellidQuadrangle::initWith({0, 0, 4, 2}, {}).bezierPath();
    // One move and four lines: the last line returns to the start point itself instead of leaving
    // that to a close operation.
    ASSERT_EQ(path.elements().size(), 5u);
    EXPECT_EQ(path.elements()[0].op, ui::Path::Op::Move);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(path.elements()[i].op, ui::Path::Op::Line);
    EXPECT_EQ(path.elements()[4].p[0].x, 0);
    EXPECT_EQ(path.elements()[4].p[0].y, 0);
}

// A 375 x 812 portrait view over a 1920 x 1080 source: aspect fill overflows 81.75 points in width.
TEST(TrellidQuadrangle, MapsFramePointsIntoThePortraitView) {
    struct Case {
        std::int64_t device;
        ui::Point in;
        ui::Point out;
    };
    // The fill scale is max(375 / 1080, 812 / 1920) = 0.4229, which makes the frame 456.75 wide
    // and cuts 40.875 off each side. So x = 1080 lands on 456.75 - 40.875 = 415.875. For device 3
    // the point is first turned to (1080 - y, x), which takes (0, 0) to the right edge.
    const Case cases[] = {
        {1, {540, 960}, {187.5, 406}},  // the turned portrait frame's centre
        {1, {0, 0}, {-40.875, 0}},      // its corners
        {1, {1080, 1920}, {415.875, 812}},
        {3, {960, 540}, {187.5, 406}},  // landscape left: the unturned frame turned back
        {3, {0, 0}, {415.875, 0}},
        {3, {1920, 1080}, {-40.875, 812}},
        {5, {540, 960}, {187.5, 406}},  // face up counts as portrait
    };
    TrellidOrientation::setInterfaceOrientation(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The mapping rewrites the points in place, so each case needs a fresh quadrangle.
        TrellidQuadrangle q;
        q.setPoint(c.in, 0);
        q.preprocesssWithFrameSize({375, 812}, {1920, 1080}, c.device, {0, 0});
        expectPoint(q, 0, c.out.x, c.out.y);
    }
}

TEST(TrellidQuadrangle, ZeroViewSizeMapsEveryPointToTheOrigin) {
    auto q = TrellidQuadrangle::initWith({10, 20, 100, 50}, {});
    // Both ratios are 0 here, so scale and overflow vanish and the corners must come out as plain
    // zeros; a NaN would fail the comparison.
    q.preprocesssWithFrameSize({0, 0}, {1920, 1080}, 1, {0, 0});
    for (unsigned i = 0; i < 4; ++i) expectPoint(q, i, 0, 0);
}

}  // namespace
