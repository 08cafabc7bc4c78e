/*
 * Checks the grey conversion, the two sharpness measures and the screen-height table on buffers
 * small enough to work out by hand. The raw estimators are compared with their wrappers, which
 * must truncate the result and leave the caller's bytes alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/image/QVImageProcessing.h"

namespace {

TEST(Sharpness, LaplacianOfUniformAndSinglePixelImages) {
    std::vector<std::uint8_t> uniform(16 * 12, 128);
    EXPECT_EQ(estimateLaplacianSharpness(uniform.data(), 16, 12), 0);
    std::vector<std::uint8_t> dot(9 * 9, 0);
    dot[4 * 9 + 4] = 200;  // each neighbour gives 200, the pixel itself -800
    // The maximum is signed, so the centre's -800 does not count as the larger value.
    EXPECT_EQ(estimateLaplacianSharpness(dot.data(), 9, 9), 200);
    EXPECT_EQ(estimateLaplacianSharpness(dot.data(), 0, 9), 0) << "an empty image divides nothing";
}

TEST(Sharpness, CannyOfUniformImageIsZeroAndLeavesAnEmptyEdgeMap) {
    std::vector<std::uint8_t> uniform(20 * 20, 77);
    EXPECT_EQ(estimateCannySharpness(uniform.data(), 20, 20), 0);
    // The estimator overwrites its input with the edge map, so each 77 must have become 0.
    EXPECT_TRUE(std::all_of(uniform.begin(), uniform.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(estimateCannySharpness(uniform.data(), 20, 0), 0);

    // A bright square: edges per thousand pixels, with a fraction the wrapper truncates.
    std::vector<std::uint8_t> square(30 * 30, 0);
    for (int y = 8; y < 21; ++y)
        for (int x = 8; x < 21; ++x) square[y * 30 + x] = 255;
    // The raw call destroys its buffer, and the wrapper below needs the same square intact.
    std::vector<std::uint8_t> copy = square;
    const double raw = estimateCannySharpness(copy.data(), 30, 30);
    EXPECT_GT(raw, 0);
    // Without a fraction here, the comparison with floor below would not show any truncation.
    EXPECT_NE(raw, std::floor(raw));
    EXPECT_EQ(QVImageProcessing::cannySharpnessForBWData(square, 30, 30), std::floor(raw));
    EXPECT_EQ(square[8 * 30 + 8], 255) << "the wrapper works on a copy";
    // The square has 900 bytes, while 30 x 31 needs 930.
    EXPECT_EQ(QVImageProcessing::laplaceSharpnessForBWData(square, 30, 31), 0) << "data shorter than the size";
}

TEST(Sharpness, GreyBufferIsTheTruncatedChannelMeanWhateverTheStride) {
    // 2x2 BGRA with 4 bytes of padding per row.
    std::vector<std::uint8_t> px = {90, 60, 30, 255, 254, 255, 255, 255, 0, 0, 0, 0,
                                    0,  0,  3,  255, 10,  10,  10,  255, 0, 0, 0, 0};
    const ui::Image img = ui::Image::fromPixels(2, 2, 12, ui::PixelFormat::BGRA8, px);
    // The means are 180 / 3 = 60, 764 / 3 = 254.67 cut to 254, 3 / 3 = 1 and 30 / 3 = 10; a
    // padding byte read as a pixel would shift them.
    EXPECT_EQ(QVImageProcessing::getBWDataForImage(img), (std::vector<std::uint8_t>{60, 254, 1, 10}));
    const std::vector<std::uint8_t> grey = {5, 200, 7};
    const ui::Image g = ui::Image::fromPixels(3, 1, 3, ui::PixelFormat::Gray8, grey);
    EXPECT_EQ(QVImageProcessing::getBWDataForImage(g), grey);
    EXPECT_TRUE(QVImageProcessing::getBWDataForImage(ui::Image()).empty());
    const ui::Image back = QVImageProcessing::imageFromBWData(grey, g);
    // Grey 200 is 0xc8, repeated in the three channels under full alpha.
    EXPECT_EQ(back.pixel(1, 0), 0xffc8c8c8u);
    // Three bytes cannot fill 3 x 2 pixels, so the image is null.
    EXPECT_TRUE(QVImageProcessing::imageFromBWData(grey, 3, 2, 1, ui::ImageOrientation::Up).isNull());
}

TEST(Sharpness, ConstantForSizePicksTheScreenHeightThenFallbacks) {
    // Height 812 is missing from the first table and falls to -1, giving 5; in the fourth only 667
    // is left, giving 7. The last case expects 0.1 rounded to single precision, which differs from
    // the double 0.1.
    struct Case {
        double screenHeight;
        std::map<double, double> table;
        double expected;
    } cases[] = {{812, {{667, 10}, {-1, 5}}, 5},
                 {667, {{667, 10}, {-1, 5}}, 10},
                 {812, {}, 0},
                 {812, {{667, 7}}, 7},
                 {568, {{568, 0.1}}, static_cast<float>(0.1)}};
    for (const auto& c : cases) {
        ui::DeviceProfile p = ui::DeviceProfile::phone8();
        p.screenSize.height = c.screenHeight;
        // Lives for one loop pass, so each case sees its own height.
        ui::ScopedDeviceProfile scoped(p);
        EXPECT_EQ(QVConstantForSize(c.table), c.expected) << c.screenHeight;
    }
}

}  // namespace
