// The image wrapper's conversions read only what the buffers hold and never change the receiver
// on a failed crop or mask.
#include "plugins/documenttracker/Implementation/TrellidImage.h"

#include "platform/ui/Image.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Copies 3 * width bytes from the row's start at y * stride, so bytes between the last pixel and
// the next row stay out of the comparisons. It holds only for three-channel images and a y below
// the height.
std::vector<std::uint8_t> rowBytes(const nq::trellid::Image& image, int y) {
    const auto* row = image.data + static_cast<std::size_t>(y) * image.stride;
    return {row, row + 3 * image.width};
}

// The byte count comes from the vector while the geometry comes from the caller, so a case can
// claim more rows than its bytes hold.
TrellidSampleBuffer bufferOf(const std::vector<std::uint8_t>& bytes, int width, int height, std::size_t bytesPerRow) {
    return {bytes.data(), bytes.size(), width, height, bytesPerRow, kTrellidPixelFormatBGRA};
}

// Byte i is i * 7 % 251, so neighbouring bytes differ (0, 7, 14, and byte 36 is 252 % 251 = 1) and
// the pattern repeats only after 251 bytes. A shifted, cropped or masked area therefore shows up
// in a byte comparison.
nq::trellid::Image gradient(int width, int height) {
    std::vector<unsigned char> rgb(3 * static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 % 251);
    return nq::trellid::Image(rgb.data(), rgb.size(), width, height, 3 * width, 3);
}

// Joins the rows without their padding, so two images with different strides compare equal when
// their pixels do.
std::vector<std::uint8_t> allRows(const nq::trellid::Image& image) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height; ++y) {
        const auto row = rowBytes(image, y);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(TrellidImage, BgraFrameBecomesRgbWithoutAlpha) {
    const std::vector<std::uint8_t> packed = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto image = TrellidImage::wrapSampleBuffer(bufferOf(packed, 2, 1, 8));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.channels, 3);
    // The first pixel is stored blue 1, green 2, red 3, alpha 4 and comes out as 3, 2, 1; the
    // alphas 4 and 8 are gone.
    EXPECT_EQ(rowBytes(image, 0), (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5}));

    // Padding at the end of each row is skipped.
    const std::vector<std::uint8_t> padded = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99};
    // Two pixels use 8 of the 10 bytes in a row, so the second row starts at byte 10 with the
    // value 9. Stepping by width * 4 would start it on the 99s instead.
    const auto two = TrellidImage::wrapSampleBuffer(bufferOf(padded, 2, 2, 10));
    EXPECT_EQ(rowBytes(two, 0), (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5}));
    EXPECT_EQ(rowBytes(two, 1), (std::vector<std::uint8_t>{11, 10, 9, 15, 14, 13}));
}

TEST(TrellidImage, IncompleteOrForeignBuffersAreRefusedBeforeReading) {
    // One byte short of the 16 that two rows of 8 need.
    const std::vector<std::uint8_t> bytes(15);
    struct Case {
        const char* what;
        TrellidSampleBuffer buffer;
    };
    // Each later case isolates another check. Two rows of 6 bytes fit into 15, so only comparing
    // the row length with 2 * 4 = 8 refuses them, and the single pixel of the last case fits too,
    // which leaves its format as the reason.
    const Case cases[] = {
        {"shorter than its rows", bufferOf(bytes, 2, 2, 8)},
        {"rows shorter than four bytes a pixel", bufferOf(bytes, 2, 2, 6)},
        {"no pixels", {nullptr, 0, 2, 2, 8, kTrellidPixelFormatBGRA}},
        {"zero width", bufferOf(bytes, 0, 1, 8)},
        {"another pixel format", {bytes.data(), bytes.size(), 1, 1, 4, 0x34323076}},
    };
    for (const auto& c : cases) EXPECT_THROW(TrellidImage::wrapSampleBuffer(c.buffer), std::invalid_argument) << c.what;
}

TEST(TrellidImage, PlatformImageRoundTripKeepsRgbAndAddsOpaqueAlpha) {
    std::vector<unsigned char> rgb = {10, 20, 30};
    const TrellidImage one(nq::trellid::Image(rgb.data(), rgb.size(), 1, 1, 3, 3));
    const ui::Image platform = one.uiImage();
    ASSERT_FALSE(platform.isNull());
    EXPECT_EQ(platform.bgraBytes(), (std::vector<std::uint8_t>{30, 20, 10, 255}));
    EXPECT_EQ(allRows(TrellidImage::wrapUIImage(platform)), (std::vector<std::uint8_t>{10, 20, 30}));

    // Rows with padding convert without it; two reads give equal pixels.
    const TrellidImage wide(gradient(5, 3));
    EXPECT_EQ(wide.uiImage().bgraBytes(), wide.uiImage().bgraBytes());
    EXPECT_EQ(allRows(TrellidImage::wrapUIImage(wide.uiImage())), allRows(wide.getUnwrapped()));

    // The two directions treat emptiness differently: an empty wrapper gives a null platform
    // image, while wrapping a null platform image throws.
    EXPECT_TRUE(TrellidImage().uiImage().isNull());
    EXPECT_THROW(TrellidImage::wrapUIImage(ui::Image()), std::invalid_argument);
}

TEST(TrellidImage, CropTruncatesTheSizeAndFailsWithoutTouchingTheReceiver) {
    const TrellidImage image(gradient(120, 80));
    const auto before = allRows(image.getUnwrapped());
    // The rectangle spans x 10 to 110 and y 10 to 70, inside the 120 x 80 image, so the failure
    // below comes from the requested size alone.
    const auto quad = TrellidQuadrangle::initWith({10, 10, 100, 60}, {});

    // A width of 0.9 truncates to 0, which leaves nothing to crop to.
    EXPECT_FALSE(image.cropWithQuadrangle(quad, {0.9, 40}));
    EXPECT_EQ(allRows(image.getUnwrapped()), before);

    // Rounding would give a width of 100 here, so 99 proves truncation.
    const auto cropped = image.cropWithQuadrangle(quad, {99.9, 50.2});
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->getUnwrapped().width, 99);
    EXPECT_EQ(cropped->getUnwrapped().height, 50);

    // Without a size the result takes the quadrangle's own 100 x 60.
    const auto natural = image.cropWithQuadrangle(quad);
    ASSERT_TRUE(natural);
    EXPECT_EQ(natural->getUnwrapped().width, 100);
    EXPECT_EQ(natural->getUnwrapped().height, 60);
    EXPECT_EQ(allRows(image.getUnwrapped()), before);
}

TEST(TrellidImage, MaskingTruncatesTheRectangleAndRefusesNegativeExpansion) {
    TrellidImage fractional(gradient(64, 48));
    TrellidImage whole(gradient(64, 48));
    // Each of the four values is truncated by itself. Truncating the right edge instead, 10.7 +
    // 20.9 = 31.6, would mask up to 31 rather than 30.
    fractional.maskImageRegionRectangle({10.7, 5.2, 20.9, 10.5});
    whole.maskImageRegionRectangle({10, 5, 20, 10});
    EXPECT_EQ(allRows(fractional.getUnwrapped()), allRows(whole.getUnwrapped()));
    // Without this, a mask that changed nothing would pass the comparison above.
    EXPECT_NE(allRows(whole.getUnwrapped()), allRows(gradient(64, 48)));

    TrellidImage image(gradient(64, 48));
    const auto before = allRows(image.getUnwrapped());
    const auto quad = TrellidQuadrangle::initWith({8, 8, 30, 20}, {});
    EXPECT_THROW(image.maskImageRegionQuadrangle(quad, -1), std::invalid_argument);
    EXPECT_EQ(allRows(image.getUnwrapped()), before);

    TrellidImage zero(gradient(64, 48));
    zero.maskImageRegionQuadrangle(quad, 0);
    // The refused call left this image as the plain gradient, so it starts equal to the other one,
    // and matching results show that the default expansion is 0.
    image.maskImageRegionQuadrangle(quad);
    EXPECT_EQ(allRows(image.getUnwrapped()), allRows(zero.getUnwrapped()));
}

}  // namespace
