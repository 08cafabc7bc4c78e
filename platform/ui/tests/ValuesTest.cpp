/*
 * Checks the value types that drawing builds on: colours, device profiles and images. Colours and
 * profiles depend on a current setting that scoped objects change for one block and put back at
 * its end, so the tests read values inside and after such blocks. Image tests mostly build small
 * pixel buffers by hand, run one operation and look at single pixels, which pixel() returns as
 * ARGB with alpha in the top byte. The last test decodes on several threads at once and checks the
 * memory they share.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/ui/Color.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Image.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

// Reads raw bytes; a file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Six digits mean an opaque colour, so alpha becomes ff; eight digits start with the alpha. A
// wrong length or a letter outside the hex digits gives no colour.
TEST(Color, HexTextsParseAndPrint) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> argb;
    } cases[] = {
        {"2a338f", 0xff2a338f}, {"#2a338f", 0xff2a338f},  {"#61000000", 0x61000000}, {"00ffffff", 0x00ffffff},
        {"", std::nullopt},     {"#12345", std::nullopt}, {"zz338f", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto color = Color::fromHex(c.text);
        // Stops on a mismatch, so the expected value below is read only where the case has one.
        ASSERT_EQ(color.has_value(), c.argb.has_value()) << c.text;
        if (color) {
            EXPECT_EQ(color->argb(), *c.argb) << c.text;
        }
    }
    // Printing mirrors parsing: the alpha digits are left out when the colour is opaque.
    EXPECT_EQ(Color::fromARGB(0xff2a338f).hex(), "#2a338f");
    EXPECT_EQ(Color::fromARGB(0x61000000).hex(), "#61000000");
    EXPECT_EQ(Color::white(0.5).componentCount(), 2);
    EXPECT_EQ(Color::rgba(1, 0, 0).componentCount(), 4);
}

TEST(Color, DynamicColourFollowsTheCurrentInterfaceStyle) {
    // The light variant comes first, then the dark one. The choice is made when argb() is called,
    // so the same object gives different values in the two blocks.
    const Color c = Color::dynamic(*Color::fromHex("ffffff"), *Color::fromHex("030303"));
    {
        ScopedTraitCollection light({InterfaceStyle::Light, 2});
        EXPECT_EQ(c.argb(), 0xffffffffu);
    }
    {
        ScopedTraitCollection dark({InterfaceStyle::Dark, 2});
        EXPECT_EQ(c.argb(), 0xff030303u);
        EXPECT_EQ(c.withAlpha(0.5).alpha(), 0.5);
        // Resolving with an explicit trait collection overrides the dark style that is current
        // here.
        EXPECT_EQ(c.resolved({InterfaceStyle::Light, 2}).argb(), 0xffffffffu);
        EXPECT_EQ(Color::redColor().argb(), 0xffff0000u) << "a plain colour ignores the style";
    }
    EXPECT_TRUE(c.isDynamic());
    EXPECT_FALSE(c.lightVariant().isDynamic());
}

TEST(DeviceProfile, ScopedSwitchRestores) {
    // Holds a copy, so the switch below cannot change what the last check compares with.
    const auto before = DeviceProfile::current();
    {
        ScopedDeviceProfile x(DeviceProfile::phoneX());
        EXPECT_EQ(DeviceProfile::current().screenSize.height, 812);
        EXPECT_EQ(DeviceProfile::current().scale, 3);
        EXPECT_EQ(DeviceProfile::current().safeAreaInsets.bottom, 34);
    }
    EXPECT_EQ(DeviceProfile::current().screenSize, before.screenSize);
}

// Size is in points: 80x60 pixels at scale 2 make 40x30, and at scale 1 they make 80x60. A
// sideways orientation only swaps the reported sides, while upright() rearranges the pixels
// themselves, so the pixel width becomes the old height of 60.
TEST(Image, SizeFollowsScaleAndOrientation) {
    const Image img = Image::solid(Color::redColor(), {40, 30}, 2);
    EXPECT_EQ(img.pixelWidth(), 80);
    EXPECT_EQ(img.pixelHeight(), 60);
    EXPECT_EQ(img.size(), (Size{40, 30}));
    EXPECT_EQ(img.withOrientation(ImageOrientation::Right).size(), (Size{30, 40}));
    EXPECT_EQ(img.withScale(1).size(), (Size{80, 60}));
    EXPECT_EQ(img.withOrientation(ImageOrientation::Left).upright().pixelWidth(), 60);
    EXPECT_TRUE(Image().size().isEmpty());
}

TEST(Image, FromPixelsChecksTheBufferAndHonoursStride) {
    // The 99s are row padding. Pixel (1, 1) is byte 1 * 3 + 1 = 4, which holds 40; ignoring the
    // stride would give 30.
    std::vector<std::uint8_t> grey = {10, 20, 99, 30, 40, 99};  // 2x2, stride 3
    const Image img = Image::fromPixels(2, 2, 3, PixelFormat::Gray8, grey);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(1, 1) & 0xff, 40u);
    // Two rows need at least 3 + 2 = 5 bytes, so four are too few. The next check fails for
    // another reason: a stride of 1 cannot hold a row of two pixels.
    EXPECT_TRUE(Image::fromPixels(2, 2, 3, PixelFormat::Gray8, std::span(grey).first(4)).isNull());
    EXPECT_TRUE(Image::fromPixels(2, 2, 1, PixelFormat::Gray8, grey).isNull());
}

TEST(Image, TintKeepsTransparencyAndNineSliceKeepsCorners) {
    // Left half opaque white, right half transparent.
    std::vector<std::uint8_t> px(4 * 4 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) px[(y * 4 + x) * 4 + c] = 255;
    const Image img = Image::fromPixels(4, 4, 16, PixelFormat::BGRA8, px);
    const Image t = img.tinted(Color::blueColor());
    EXPECT_EQ(t.pixel(0, 0), 0xff0000ffu);
    EXPECT_EQ(t.pixel(3, 0) >> 24, 0u);
    EXPECT_EQ(t.renderingMode(), RenderingMode::AlwaysOriginal);

    // A 3x3 image with a red centre and blue corners, stretched to 9x9: corners stay one pixel.
    std::vector<std::uint8_t> nine(3 * 3 * 4, 0);
    // Index 4 is the middle of the 3x3 grid, and all eight pixels around it are blue. With insets
    // of 1, only the middle row and column stretch when the image grows to 9x9.
    for (int i = 0; i < 9; ++i) {
        const bool centre = i == 4;
        nine[i * 4 + 0] = centre ? 0 : 255;  // B
        nine[i * 4 + 2] = centre ? 255 : 0;  // R
        nine[i * 4 + 3] = 255;
    }
    const Image stretched =
        Image::fromPixels(3, 3, 12, PixelFormat::BGRA8, nine).resizable({1, 1, 1, 1}).scaledTo({9, 9});
    EXPECT_EQ(stretched.pixel(0, 0), 0xff0000ffu);
    EXPECT_EQ(stretched.pixel(4, 4), 0xffff0000u);
    EXPECT_EQ(stretched.pixel(8, 8), 0xff0000ffu);
    EXPECT_EQ(stretched.pixel(4, 0), 0xff0000ffu) << "the top edge stretches the top middle pixel";
}

TEST(Image, BlurSpreadsAndFadesTowardsTheEdges) {
    std::vector<std::uint8_t> px(9 * 9 * 4, 0);
    // Byte offset of pixel (4, 4): 40 pixels of 4 bytes, so 160. It is the one opaque pixel in a
    // transparent image.
    const int centre = (4 * 9 + 4) * 4;
    px[centre] = px[centre + 1] = px[centre + 2] = px[centre + 3] = 255;
    const Image b = Image::fromPixels(9, 9, 36, PixelFormat::BGRA8, px).blurred(1.5);
    EXPECT_EQ(b.pixelWidth(), 9);
    EXPECT_GT(b.pixel(5, 4) >> 24, 0u);
    EXPECT_LT(b.pixel(4, 4) >> 24, 255u);
    // The shift binds before the comparison, so this tests the alpha byte. Even a solid image must
    // lose opacity at its corner.
    EXPECT_EQ(Image::solid(Color::redColor(), {4, 4}).blurred(3).pixel(0, 0) >> 24 < 255, true);
}

TEST(Image, GifFramesAndDuration) {
    const auto bytes = readFile(QV_TEST_DATA_DIR "/two-frames.gif");
    const Image gif = Image::animatedGIF(bytes);
    ASSERT_TRUE(gif.isAnimated());
    ASSERT_EQ(gif.frames().size(), 2u);
    EXPECT_DOUBLE_EQ(gif.duration(), 0.3);
    EXPECT_EQ(gif.frames()[0].pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(gif.frames()[1].pixel(0, 0), 0xff0000ffu);
    // Bytes that are no GIF give a null image.
    EXPECT_TRUE(Image::animatedGIF(std::vector<std::uint8_t>{1, 2, 3}).isNull());
}

TEST(Image, EncodesAndDecodesJpegAndPng) {
    const Image img = Image::solid(Color::greenColor(), {8, 8});
    const auto jpeg = img.jpegData(80);
    ASSERT_GT(jpeg.size(), 2u);
    // ff d8 is the marker that opens every JPEG. Only the PNG is read back for an exact colour,
    // since JPEG is lossy.
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    const Image back = Image::fromData(img.pngData());
    EXPECT_EQ(back.pixel(3, 3), 0xff00ff00u);
    EXPECT_TRUE(Image::fromData(std::vector<std::uint8_t>{}).isNull());
}

// Pictures that decode in full before they are scaled down, arriving together on many threads:
// their working memory stays within the shared budget, and each is read at its bound.
TEST(Image, BoundedDecodesOnManyThreadsShareOneWorkingBudget) {
    const Image big = Image::solid(Color::grayColor(), {3000, 3000});
    const auto png = big.pngData();
    constexpr std::int64_t kMaxPixels = 1024 * 1024;
    constexpr int kThreads = 8;  // each takes about a sixth of the budget
    // Sized before any thread starts, so each one writes its own element and the vector does not
    // move. The joins must come before the results are read.
    std::vector<Image> decoded(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { decoded[i] = Image::fromData(png, 1, kMaxPixels); });
    for (auto& t : threads) t.join();
    for (const Image& image : decoded) {
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.pixelWidth() * image.pixelHeight(), kMaxPixels);
        // Nine million pixels are cut to about one million, yet the size stays at 3000 points, so
        // the image's scale has to drop below 1.
        EXPECT_NEAR(image.size().width, 3000, 3) << "drawn at the picture's size in points";
    }
    EXPECT_GT(Image::peakDecodeBytes(), 0u);
    EXPECT_LE(Image::peakDecodeBytes(), Image::kDecodeBudget);
}

}  // namespace
}  // namespace ui
