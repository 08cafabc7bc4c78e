/*
 * Checks the Base64 helpers and the image worker, from thumbnail sizes to a full round trip
 * through JPEG, text and blur. Expected pixels are read as 0xAARRGGBB, so a shift by 24 leaves the
 * alpha. Tests that depend on the screen scale install a device profile first, and the one that
 * installs the shared decoder removes it again.
 */
#include <gtest/gtest.h>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Layer.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/datamodel/QVImageDecoder.h"
#include "sdk/core/image/QVBase64.h"
#include "sdk/core/image/QVImageWorker.h"

namespace {

TEST(QVBase64, EncodesAndDecodesSkippingForeignCharacters) {
    struct Case {
        // One, two and three bytes cover both padding lengths and none.
        std::string plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.plain.begin(), c.plain.end());
        EXPECT_EQ(qv_base64Encode(bytes), c.encoded);
        EXPECT_EQ(qv_base64Decode(c.encoded), bytes) << c.encoded;
    }
    // Dropping the line break, the space and the star leaves Zm9vYmFy.
    const auto d = qv_base64Decode("Zm9v\r\nYm Fy*");
    EXPECT_EQ(std::string(d.begin(), d.end()), "foobar");
}

TEST(QVImageWorker, ThumbnailFitsInto80By60) {
    // Covers an exact 4:3 photo, one limited by height, a square, one that already fits, one too
    // wide only, and an empty size. The square has ratio 1, below 4:3, so it ends at 60 x 60.
    struct Case {
        ui::Size in, out;
    } cases[] = {{{4000, 3000}, {80, 60}}, {{3000, 4000}, {45, 60}}, {{1000, 1000}, {60, 60}},
                 {{70, 50}, {70, 50}},     {{160, 60}, {80, 30}},    {{0, 0}, {0, 0}}};
    for (const auto& c : cases) {
        const ui::Size s = QVImageWorker::thumbnailSize(c.in);
        EXPECT_FLOAT_EQ(s.width, c.out.width) << c.in.width << "x" << c.in.height;
        EXPECT_FLOAT_EQ(s.height, c.out.height) << c.in.width << "x" << c.in.height;
    }
}

TEST(QVImageWorker, CompressedBase64IsASmallJpegThatDecodesBlurred) {
    const ui::Image photo = ui::Image::solid(ui::Color::redColor(), {400, 300}, 1);
    const std::string b64 = QVImageWorker::getCompressedBase64(photo);
    ASSERT_FALSE(b64.empty());
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    const auto jpeg = qv_base64Decode(b64);
    // Stops the test before the two reads below could run past the end; ff d8 is the marker that
    // opens a JPEG.
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    const ui::Image back = QVImageWorker::decodeBase64ToImage(b64);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.pixelWidth(), 80);
    EXPECT_EQ(back.pixelHeight(), 60);
    // JPEG carries no alpha, so a value below 255 can only come from the blur.
    EXPECT_LT(back.pixel(0, 0) >> 24, 255u) << "blurred edges fade";
    EXPECT_TRUE(QVImageWorker::decodeBase64ToImage(std::nullopt).isNull());
    // Present but meaningless text gets past the check for missing input and must still end as a
    // null image.
    EXPECT_TRUE(QVImageWorker::decodeBase64ToImage("not an image").isNull());
    EXPECT_EQ(QVImageWorker::getCompressedBase64(ui::Image()), "");

    qv_installImageWorkerDecoder();
    const auto decoded = qv_decodeBase64Image("data:image/jpeg;base64," + b64);
    // Cleared before the assertion, since a failed ASSERT leaves the test at once and the decoder
    // would stay installed for later tests.
    qv_setImageDecoder({});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 80);
    EXPECT_EQ(decoded->rgba.size(), 80u * 60u * 4u);
}

TEST(QVImageWorker, TintKeepsNoneAndTheImageWithoutColour) {
    ui::ScopedDeviceProfile profile(ui::DeviceProfile::phone8());
    std::vector<std::uint8_t> px(2 * 1 * 4, 0);
    px[0] = px[1] = px[2] = px[3] = 255;  // one opaque white pixel, one transparent
    const ui::Image img = ui::Image::fromPixels(2, 1, 8, ui::PixelFormat::BGRA8, px);
    EXPECT_TRUE(QVImageWorker::image(img, std::optional<ui::Color>()).isSameAs(img));
    EXPECT_TRUE(QVImageWorker::image(ui::Image(), ui::Color::redColor()).isNull());
    const ui::Image t = QVImageWorker::image(img, ui::Color::redColor());
    // The profile's scale is 2, so the 2 x 1 image becomes 4 pixels wide. Pixel 0 comes from the
    // opaque half and pixel 3 from the transparent one, which the tint must not fill.
    EXPECT_EQ(t.scale(), 2);
    EXPECT_EQ(t.pixelWidth(), 4);
    EXPECT_EQ(t.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(t.pixel(3, 0) >> 24, 0u);
    EXPECT_EQ(t.renderingMode(), ui::RenderingMode::AlwaysOriginal);
    // Half of 255 is 127.5, hence the tolerance of 1.
    EXPECT_NEAR(QVImageWorker::image(img, 0.5).pixel(0, 0) >> 24, 128, 1);
}

TEST(QVImageWorker, BubbleMaskRoundsThreeCornersBy15AndOneBy3) {
    const auto mask = QVImageWorker::qvCornerRadiusMask({0, 0, 100, 50});
    const ui::Path& p = mask->path();
    // Point (1, 1) is about 19.8 from the arc centre (15, 15), beyond the radius of 15. At the
    // bottom right the centre is (97, 47): (98.5, 48.5) is 2.1 away and inside, (99.5, 49.5) is
    // 3.5 away and outside. A radius of 15 there would leave out both.
    struct Case {
        ui::Point pt;
        bool inside;
    } cases[] = {{{50, 25}, true}, {{1, 1}, false},      {{99, 1}, false},
                 {{1, 49}, false}, {{98.5, 48.5}, true}, {{99.5, 49.5}, false}};
    for (const auto& c : cases) EXPECT_EQ(p.contains(c.pt), c.inside) << c.pt.x << "," << c.pt.y;
}

TEST(QVImageWorker, SolidAndStretchableImages) {
    const ui::Image one = QVImageWorker::imageFromColor(ui::Color::blueColor());
    EXPECT_EQ(one.pixelWidth(), 1);
    EXPECT_EQ(one.pixel(0, 0), 0xff0000ffu);
    EXPECT_EQ(QVImageWorker::imageFromColor(ui::Color::blueColor(), {10, 4}).pixelWidth(), 10);
    // One zero side is enough to make the size empty.
    EXPECT_TRUE(QVImageWorker::imageFromColor(ui::Color::blueColor(), {0, 4}).isNull());
    const ui::Image base = ui::Image::solid(ui::Color::greenColor(), {20, 10});
    EXPECT_EQ(QVImageWorker::resizableCenterImage(base).capInsets(), (ui::EdgeInsets{5, 10, 5, 10}));
    EXPECT_EQ(QVImageWorker::resizableWidthImage(base).capInsets(), (ui::EdgeInsets{-1, 10, -1, 10}));
}

}  // namespace
