/*
 * Pins down the exact arithmetic of the pixel operations, above all rounding, saturation,
 * wrap-around and border handling. Expected values come from literal tables or from a reference
 * run on the same samples, either nv21Reference or OpenCV. Inputs are OwnedImage buffers or plain
 * arrays wrapped in a MinImg. The histogram and Otsu tests read their results straight from the
 * wrapped array, so that array has to outlive its view. Random inputs use fixed seeds, which makes
 * a failure repeatable.
 */
#include "platform/minimg/MinImg.h"
#include "platform/minimg/tests/MinImgTestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// NV21 reference written straight from the formula, in doubles.
std::vector<int> nv21Reference(int Y, int U, int V) {
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    // Each offset is cut toward zero before it meets the luma. With Y = 50, U = 0 and V = 128, dg
    // becomes -43 and G is 93; flooring to -44 would give 94.
    const int dr = static_cast<int>(std::trunc(1.370705 * (V - 128)));
    // The two chroma terms are added before the cut. For U = 90 and V = 200, 50.256 - 12.830 =
    // 37.426 gives 37, while cutting each term separately would give 50 - 12 = 38.
    const int dg = static_cast<int>(std::trunc(0.698001 * (V - 128) + 0.337633 * (U - 128)));
    const int db = static_cast<int>(std::trunc(1.732446 * (U - 128)));
    return {clamp(Y + dr), clamp(Y - dg), clamp(Y + db)};
}

}  // namespace

TEST(MinImgYuv, Nv21UsesTheKitFormulaWithTruncation) {
    struct Case {
        int y, u, v;
        std::vector<int> rgb;
    };
    const Case cases[] = {
        {100, 128, 128, {100, 100, 100}},  // neutral chroma keeps the luma exactly
        {200, 128, 255, {255, 112, 200}},  // R saturates; dG = trunc(88.646) = 88
        {50, 0, 128, {50, 93, 0}},         // dG = trunc(-43.217) = -43, dB = trunc(-221.75) = -221
        {16, 90, 200, {114, 0, 0}},       {235, 240, 16, {82, 255, 255}},
    };
    for (const auto& c : cases) {
        // The reference is itself checked against the literal table first, because the next test
        // relies on it for an expected colour.
        EXPECT_EQ(nv21Reference(c.y, c.u, c.v), c.rgb) << c.y << " " << c.u << " " << c.v;
        // A 4 x 2 frame: 8 luma bytes, then one row of V, U pairs.
        std::vector<uint8_t> frame(12, static_cast<uint8_t>(c.y));
        // V precedes U in each pair. The neutral row cannot reveal a swap, but the rows with
        // different U and V can.
        for (int i = 8; i < 12; i += 2) {
            frame[i] = static_cast<uint8_t>(c.v);
            frame[i + 1] = static_cast<uint8_t>(c.u);
        }
        MinImg luma, chroma;
        ASSERT_EQ(WrapAlignedBufferWithMinImage(&luma, frame.data(), 4, 2, 1, TYP_UINT8, 4), MIN_OK);
        // Chroma has half the luma size in both directions, so the 4 x 2 frame needs one row of
        // two pairs, seen here as a 2 x 1 image with two channels.
        ASSERT_EQ(WrapAlignedBufferWithMinImage(&chroma, frame.data() + 8, 2, 1, 2, TYP_UINT8, 4), MIN_OK);
        OwnedImage rgb(4, 2, 3, TYP_UINT8);
        ASSERT_EQ(YuvToRgbTransformImage(rgb.get(), &luma, &chroma), MIN_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(std::vector<int>({rgb.at(x, y, 0), rgb.at(x, y, 1), rgb.at(x, y, 2)}), c.rgb);
    }
}

TEST(MinImgYuv, EachChromaPairServesItsTwoByTwoBlock) {
    std::vector<uint8_t> frame = {10, 20, 30, 40, 50, 60, 70, 80, 128, 128, 255, 0};
    MinImg luma, chroma;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&luma, frame.data(), 4, 2, 1, TYP_UINT8, 4), MIN_OK);
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&chroma, frame.data() + 8, 2, 1, 2, TYP_UINT8, 4), MIN_OK);
    OwnedImage rgb(4, 2, 3, TYP_UINT8);
    ASSERT_EQ(YuvToRgbTransformImage(rgb.get(), &luma, &chroma), MIN_OK);
    EXPECT_EQ(rgb.at(1, 1, 0), 60);  // left block is neutral
    // The right pair is V = 255, U = 0, and (3, 1) is the far corner of its block, with luma 80.
    // The offsets 174, 45 and -221 give 254, 35 and, after clamping, 0.
    EXPECT_EQ(std::vector<int>({rgb.at(3, 1, 0), rgb.at(3, 1, 1), rgb.at(3, 1, 2)}), nv21Reference(80, 0, 255));
    // The destination must have three channels; a fourth is refused, not filled in.
    OwnedImage wrong(4, 2, 4, TYP_UINT8);
    EXPECT_EQ(YuvToRgbTransformImage(wrong.get(), &luma, &chroma), MIN_BAD_ARGS);
}

TEST(MinImgIntegral, TwoByTwoExampleAndUint32WrapAround) {
    // The integral of 1 2 / 3 4 written into the (1, 1) region of a zero-bordered 3 x 3 image.
    OwnedImage src(2, 2, 1, TYP_UINT8);
    setPixels(src.get(), {1, 2, 3, 4});
    OwnedImage integral(3, 3, 1, TYP_UINT32);
    ASSERT_EQ(ZeroFillMinImage(integral.get()), MIN_OK);
    MinImg inner;
    // The region shares the pixels of the 3 x 3 image, so the sums land at offset (1, 1) and the
    // zeroed first row and column stay as the border.
    ASSERT_EQ(GetMinImageRegion(&inner, integral.get(), 1, 1, 2, 2), MIN_OK);
    ASSERT_EQ(IntegrateImage(&inner, src.get(), IO_BOTH), MIN_OK);
    EXPECT_EQ(getPixels<uint32_t>(integral.get()), std::vector<int>({0, 0, 0, 0, 1, 3, 0, 4, 10}));
    // Sums past 2^32 wrap: two samples of 0x80000000 add up to 0.
    uint32_t big[2] = {0x80000000u, 0x80000000u};
    MinImg bigImg;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&bigImg, big, 2, 1, 1, TYP_UINT32, 0), MIN_OK);
    OwnedImage sums(2, 1, 1, TYP_UINT32);
    ASSERT_EQ(IntegrateImage(sums.get(), &bigImg, IO_BOTH), MIN_OK);
    EXPECT_EQ(sums.at<uint32_t>(1, 0), 0u);
}

TEST(MinImgIntegral, MatchesOpenCvOnMultiChannelInput) {
    std::mt19937 rng(7);
    OwnedImage src(13, 9, 3, TYP_UINT8);
    // A row holds 13 x 3 = 39 samples, but rows are addressed through the stride, which may be
    // larger. The cv::Mat below is given the same stride for that reason.
    for (int y = 0; y < 9; ++y)
        for (int i = 0; i < 39; ++i) src.img.data[y * src.img.stride + i] = static_cast<uint8_t>(rng() & 255);
    OwnedImage sums(13, 9, 3, TYP_UINT32);
    ASSERT_EQ(IntegrateImage(sums.get(), src.get(), IO_BOTH), MIN_OK);
    const cv::Mat in(9, 13, CV_8UC3, src.img.data, src.img.stride);
    cv::Mat ref;
    cv::integral(in, ref, CV_32S);
    // OpenCV's integral has an extra zero row and column at the top and left, so the kit's (x, y)
    // corresponds to (x + 1, y + 1) there. The largest possible sum, 13 x 9 x 255 = 29835, fits
    // the signed type easily.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(static_cast<int>(sums.at<uint32_t>(x, y, c)), ref.at<cv::Vec3i>(y + 1, x + 1)[c]);
}

TEST(MinImgMerge, SaturatingRoundedAndBroadcastOperations) {
    OwnedImage a(4, 1, 1, TYP_UINT8), b(4, 1, 1, TYP_UINT8), out(4, 1, 1, TYP_UINT8);
    setPixels(a.get(), {0, 1, 200, 255});
    setPixels(b.get(), {1, 2, 100, 254});
    struct Case {
        BinaryOperation op;
        std::vector<int> expect;
    };
    // Sums and products stop at 255, and BIOP_DIF stops at 0 where BIOP_ADF gives the distance: 0
    // and 1 yield 0 and 1. BIOP_AVE rounds halves up, so 255 and 254 give 255, whereas BIOP_DIV
    // turns 1 / 2 into 0.
    const Case cases[] = {
        {BIOP_ADD, {1, 3, 255, 255}}, {BIOP_DIF, {0, 0, 100, 1}}, {BIOP_MIN, {0, 1, 100, 254}},
        {BIOP_MAX, {1, 2, 200, 255}}, {BIOP_ADF, {1, 1, 100, 1}}, {BIOP_AVE, {1, 2, 150, 255}},
        {BIOP_MUL, {0, 2, 255, 255}}, {BIOP_DIV, {0, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(MergeImage(out.get(), a.get(), b.get(), c.op), MIN_OK);
        EXPECT_EQ(getPixels(out.get()), c.expect) << c.op;
    }
    // In place, with a one-pixel float operand.
    float fade = 0.5f;
    MinImg scalar;
    ASSERT_EQ(WrapScalarWithMinImage(&scalar, &fade, TYP_REAL32), MIN_OK);
    OwnedImage heat(3, 2, 1, TYP_REAL32);
    const float one = 3.0f;
    ASSERT_EQ(FillMinImage(heat.get(), &one), MIN_OK);
    // Destination and first operand are the same image, so each pixel must be read before it is
    // overwritten. The single scalar pixel serves the whole image, and the check at (2, 1) looks
    // at the last one.
    ASSERT_EQ(MergeImage(heat.get(), heat.get(), &scalar, BIOP_MUL), MIN_OK);
    EXPECT_FLOAT_EQ(heat.at<float>(2, 1), 1.5f);
    // A one-pixel byte operand saturates as a whole image does.
    uint8_t raise = 100;
    ASSERT_EQ(WrapScalarWithMinImage(&scalar, &raise, TYP_UINT8), MIN_OK);
    ASSERT_EQ(MergeImage(out.get(), a.get(), &scalar, BIOP_ADD), MIN_OK);
    EXPECT_EQ(getPixels(out.get()), (std::vector<int>{100, 101, 255, 255}));
    ASSERT_EQ(MergeImage(out.get(), a.get(), &scalar, BIOP_MUL), MIN_OK);
    EXPECT_EQ(getPixels(out.get()), (std::vector<int>{0, 100, 255, 255}));
    OwnedImage wrongType(4, 1, 1, TYP_INT16);
    // Operand types have to agree: a 16-bit image is not converted to match the bytes.
    EXPECT_EQ(MergeImage(out.get(), a.get(), wrongType.get(), BIOP_ADD), MIN_BAD_ARGS);
}

TEST(MinImgReduce, ChannelMeanRangeAndCopy) {
    OwnedImage src(3, 1, 3, TYP_UINT8), out(3, 1, 1, TYP_UINT8);
    setPixels(src.get(), {10, 20, 31, 0, 0, 1, 255, 0, 128});
    ASSERT_EQ(ReduceImageChannels(out.get(), src.get(), COOP_AVE), MIN_OK);
    EXPECT_EQ(getPixels(out.get()), std::vector<int>({20, 0, 128}));  // 20.33, 0.33, 127.67 rounded
    // The range is the largest minus the smallest channel of each pixel, so 10, 20, 31 gives 21.
    ASSERT_EQ(ReduceImageChannels(out.get(), src.get(), COOP_RANGE), MIN_OK);
    EXPECT_EQ(getPixels(out.get()), std::vector<int>({21, 1, 255}));
    OwnedImage two(1, 1, 2, TYP_UINT8), one(1, 1, 1, TYP_UINT8);
    setPixels(two.get(), {1, 2});
    ASSERT_EQ(ReduceImageChannels(one.get(), two.get(), COOP_AVE), MIN_OK);
    EXPECT_EQ(one.at(0, 0), 2);                                              // 1.5 rounds half up
    ASSERT_EQ(ReduceImageChannels(out.get(), out.get(), COOP_AVE), MIN_OK);  // one channel: a copy
}

TEST(MinImgConvert, RealsRoundHalfUpAndSaturate) {
    // The halves tell rounding rules apart: 2.5 must become 3, while rounding to even would give
    // 2. The last two values lie outside the byte range, yet fit int16 and so survive the second
    // conversion unchanged.
    float v[6] = {0.49f, 0.5f, 1.5f, 2.5f, 300.f, -3.f};
    MinImg src;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&src, v, 6, 1, 1, TYP_REAL32, 0), MIN_OK);
    OwnedImage u8(6, 1, 1, TYP_UINT8);
    ASSERT_EQ(ConvertImage(u8.get(), &src), MIN_OK);
    EXPECT_EQ(getPixels(u8.get()), std::vector<int>({0, 1, 2, 3, 255, 0}));
    OwnedImage s16(6, 1, 1, TYP_INT16);
    ASSERT_EQ(ConvertImage(s16.get(), &src), MIN_OK);
    EXPECT_EQ(getPixels<int16_t>(s16.get()), std::vector<int>({0, 1, 2, 3, 300, -3}));
    OwnedImage abs(6, 1, 1, TYP_INT16);
    ASSERT_EQ(OperateImageUnary(abs.get(), s16.get(), UNOP_ABS), MIN_OK);
    EXPECT_EQ(getPixels<int16_t>(abs.get()), std::vector<int>({0, 1, 2, 3, 300, 3}));
}

TEST(MinImgGradient, UnhalvedCentralDifferencesWithZeroBorders) {
    OwnedImage src(4, 3, 1, TYP_REAL32);
    const float values[12] = {0, 1, 4, 9, 10, 20, 40, 80, 5, 5, 5, 5};
    for (int i = 0; i < 12; ++i) src.at<float>(i % 4, i / 4) = values[i];
    OwnedImage dx(4, 3, 1, TYP_REAL32), dy(4, 3, 1, TYP_REAL32);
    // Each result is the next neighbour minus the previous one, without division by 2: dx at (1,
    // 1) is 40 - 10 = 30, and dy at (3, 1) is 5 - 9 = -4. Only the border across the direction of
    // differencing is zero, so dy keeps values in its first and last columns.
    ASSERT_EQ(GetImageGradient(dx.get(), dy.get(), src.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID), MIN_OK);
    EXPECT_EQ(getPixels<float>(dx.get()), std::vector<int>({0, 4, 8, 0, 0, 30, 60, 0, 0, 0, 0, 0}));
    EXPECT_EQ(getPixels<float>(dy.get()), std::vector<int>({0, 0, 0, 0, 5, 4, 1, -4, 0, 0, 0, 0}));
    OwnedImage narrow(2, 1, 1, TYP_INT16), ndx(2, 1, 1, TYP_INT16);
    // With two columns both pixels are border, so the result is zero whatever the source holds.
    // The null argument shows that dy may be left out.
    ASSERT_EQ(GetImageGradient(ndx.get(), nullptr, narrow.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID), MIN_OK);
    EXPECT_EQ(getPixels<int16_t>(ndx.get()), std::vector<int>({0, 0}));
}

TEST(MinImgHistogram, OneBinPerValueIntoAUint32Vector) {
    OwnedImage img(3, 2, 1, TYP_UINT8);
    setPixels(img.get(), {0, 255, 7, 7, 7, 0});
    uint32_t hist[256];
    std::fill(std::begin(hist), std::end(hist), 99u);  // counts are set, not added
    MinImg view;
    ASSERT_EQ(WrapScalarVectorWithMinImage(&view, &(hist[0]), 256, DO_HORIZONTAL, TYP_UINT32), MIN_OK);
    // Both bounds are inclusive: 0 to 255 over 256 bins gives each value its own bin, and 255
    // lands in the last one.
    const int bounds[2] = {0, 255};
    ASSERT_EQ(Compute1ChImageHistogram(&view, bounds, img.get()), MIN_OK);
    EXPECT_EQ(hist[0], 2u);
    EXPECT_EQ(hist[7], 3u);
    EXPECT_EQ(hist[255], 1u);
    EXPECT_EQ(hist[1], 0u);
    double lo = 0, hi = 0;
    ASSERT_EQ(GetImageValueBounds(img.get(), &lo, &hi), MIN_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

TEST(MinImgContrast, StretchesTheJointRangeAndOtsuMatchesOpenCv) {
    OwnedImage img(2, 1, 3, TYP_UINT8);
    setPixels(img.get(), {50, 100, 60, 150, 70, 80});
    // One range, 50 to 150, is taken over all channels together, and each sample maps to (v - 50)
    // x 255 / 100. So 100 gives 127.5, rounded to 128, and 60 gives 25.5, rounded to 26. Source
    // and destination are the same image.
    ASSERT_EQ(AutoContrastImage(img.get(), img.get(), 0, 0.0, 0.0, -1.0, -1.0), MIN_OK);
    EXPECT_EQ(getPixels(img.get()), std::vector<int>({0, 128, 26, 255, 51, 77}));
    std::mt19937 rng(3);
    std::vector<uint8_t> profile(300);
    // Samples fall into two separate groups, 40 to 69 and 180 to 229, which gives Otsu's method a
    // clear gap to split.
    for (auto& p : profile) p = static_cast<uint8_t>((rng() % 2) ? 40 + rng() % 30 : 180 + rng() % 50);
    std::vector<uint8_t> zeros(300, 0);
    MinImg line, bin;
    ASSERT_EQ(WrapSolidBufferWithMinImage(&line, profile.data(), 300, 1, 1, TYP_UINT8), MIN_OK);
    ASSERT_EQ(WrapSolidBufferWithMinImage(&bin, zeros.data(), 300, 1, 1, TYP_UINT8), MIN_OK);
    ASSERT_EQ(BinarizeOtsuImage(&bin, &line, false), MIN_OK);
    cv::Mat ref;
    cv::threshold(cv::Mat(1, 300, CV_8UC1, profile.data()), ref, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Despite its name, zeros holds the kit's binarized output by now, because bin is a view of
    // it.
    EXPECT_EQ(std::vector<uint8_t>(ref.begin<uint8_t>(), ref.end<uint8_t>()), zeros);
}
