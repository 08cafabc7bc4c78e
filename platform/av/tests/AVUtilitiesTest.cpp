/*
 * Runs makeRectWithAspectRatioInsideRect over a small table and compares origin and size.
 */
#include <gtest/gtest.h>

#include "platform/av/AVUtilities.h"

namespace av {
namespace {

TEST(AVUtilities, AspectRectFitsCentredAndEmptyInputsGiveAnEmptyCentre) {
    struct Case {
        ui::Size aspect;
        ui::Rect bounding, expected;
    };
    // In the first case the width of 281 is the limit, so the height is 281 / 2 = 140.5. Half of
    // the spare 282.5 goes above it, which puts y at 229.25.
    const Case cases[] = {
        {{200, 100}, {47, 88, 281, 423}, {47, 88 + (423 - 140.5) / 2, 281, 140.5}},  // wide in tall
        {{100, 200}, {0, 0, 400, 100}, {175, 0, 50, 100}},                           // tall in wide
        {{0, 10}, {10, 10, 20, 20}, {20, 20, 0, 0}},
        {{10, 10}, {10, 10, 0, 20}, {10, 20, 0, 0}},
    };
    for (const auto& c : cases) {
        const ui::Rect r = makeRectWithAspectRatioInsideRect(c.aspect, c.bounding);
        EXPECT_DOUBLE_EQ(r.origin.x, c.expected.origin.x);
        EXPECT_DOUBLE_EQ(r.origin.y, c.expected.origin.y);
        EXPECT_DOUBLE_EQ(r.size.width, c.expected.size.width);
        EXPECT_DOUBLE_EQ(r.size.height, c.expected.size.height);
    }
}

}  // namespace
}  // namespace av
