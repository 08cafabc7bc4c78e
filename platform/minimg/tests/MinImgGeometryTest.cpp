/*
 * Checks the operations that compute new samples: scaling, projective warps, smoothing and
 * morphology, and the fast Hough transform. Three kinds of reference are used: OpenCV's result for
 * the same pixels, the kit's own scalar path, and small cases worked out by hand. Images come from
 * seeded generators, so a failing shape can be repeated. Byte images are handed to OpenCV as
 * headers over the same memory, and a maximum difference of 0.0 stands for equal bytes.
 */
#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/tests/MinImgTestUtil.h"
#include "platform/simd/Simd.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Wraps the image's memory without copying, so the image must outlive the Mat, and writes through
// one show in the other. The stride becomes the Mat's step, which lets padded rows work. The depth
// is fixed at unsigned bytes whatever the image's type, so it suits only byte images with a
// positive stride.
cv::Mat asMat(const MinImg* img) {
    return cv::Mat(img->height, img->width, CV_MAKETYPE(CV_8U, img->channels), img->data, img->stride);
}

// Writes width * channels bytes in each row and leaves the padding alone, so it fills byte images
// only. The standard fixes the sequence of mt19937, so a seed gives the same pixels on every
// platform.
void randomFill(const MinImg* img, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < img->height; ++y)
        for (int i = 0; i < img->width * img->channels; ++i)
            img->data[y * img->stride + i] = static_cast<uint8_t>(rng() & 255);
}

}  // namespace

TEST(MinImgScale, ShrinkingEqualsOpenCVsAreaResize) {
    // Frame-sized and random shapes, whole and fractional factors, one to four channels.
    std::mt19937 rng(17);
    // 1280 to 569 is a fractional factor, 640 to 320 exactly 2; 10 x 3 to 3 x 3 shrinks only the
    // columns and 3 x 10 to 3 x 4 only the rows.
    std::vector<std::array<int, 4>> cases = {{1280, 720, 569, 320}, {1920, 1080, 569, 320}, {720, 1280, 320, 569},
                                             {640, 480, 320, 240},  {9, 7, 4, 3},           {5, 5, 1, 1},
                                             {10, 3, 3, 3},         {3, 10, 3, 4},          {100, 1, 7, 1}};
    for (int i = 0; i < 30; ++i) {
        const int sw = 1 + int(rng() % 300), sh = 1 + int(rng() % 300);
        // Each destination side is drawn from 1 up to the source side, so no random case enlarges,
        // which would leave the area averaging under test.
        cases.push_back({sw, sh, 1 + int(rng() % sw), 1 + int(rng() % sh)});
    }
    for (const auto& [sw, sh, dw, dh] : cases) {
        for (const int ch : {1, 2, 3, 4}) {
            // Sources above 90000 pixels run with three channels only. The random shapes reach at
            // most 300 x 300, which is not above the limit, so they get all four channel counts.
            if (sw * sh > 300 * 300 && ch != 3) continue;
            OwnedImage src(sw, sh, ch, TYP_UINT8), dst(dw, dh, ch, TYP_UINT8);
            randomFill(src.get(), unsigned(sw * 31 + sh + ch));
            ASSERT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), MIN_OK);
            cv::Mat ref;
            cv::resize(asMat(src.get()), ref, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
            // NORM_INF is the largest absolute difference between two samples, so 0.0 means that
            // not one byte differs, roundings included.
            EXPECT_EQ(cv::norm(ref, asMat(dst.get()), cv::NORM_INF), 0.0)
                << sw << "x" << sh << " -> " << dw << "x" << dh << " x" << ch;
        }
    }
}

TEST(MinImgScale, OneChannelShrinkGivesTheScalarPathsBytes) {
    // Odd widths; factors just above 1, near 2 on both sides, and large; a column of one pixel;
    // random pixels and all-white ones (sums at the top of the range).
    const std::vector<std::array<int, 4>> cases = {
        {1281, 9, 1280, 8},  {1001, 7, 997, 5},  {1279, 720, 640, 361}, {1281, 13, 640, 7},   {641, 11, 321, 6},
        {1280, 720, 37, 21}, {1000, 30, 7, 3},   {997, 5, 83, 2},       {7, 5, 3, 2},         {9, 4, 1, 3},
        {3, 4, 2, 3},        {333, 17, 101, 16}, {1280, 720, 569, 320}, {1280, 720, 427, 240}};
    for (const auto& [sw, sh, dw, dh] : cases) {
        for (const bool white : {false, true}) {
            OwnedImage src(sw, sh, 1, TYP_UINT8), vec(dw, dh, 1, TYP_UINT8), scalar(dw, dh, 1, TYP_UINT8);
            if (white)
                for (int y = 0; y < sh; ++y) std::memset(src.get()->data + y * src.get()->stride, 255, size_t(sw));
            else
                randomFill(src.get(), unsigned(sw * 7 + sh));
            // The shrink is called directly, not through ScaleImage, because its third argument
            // selects the path: left out, the vector code may run; false keeps to the scalar code.
            // It returns whether it did the work, so a declined case fails here and empty output
            // is never compared.
            ASSERT_TRUE(minimg_detail::shrinkByAreas(vec.get(), src.get()));
            ASSERT_TRUE(minimg_detail::shrinkByAreas(scalar.get(), src.get(), false));
            cv::Mat ref;
            cv::resize(asMat(src.get()), ref, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
            const std::string name = std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
                                     std::to_string(dh) + (white ? " white" : "");
            // The first check ties the two paths together, the second ties the vector path to
            // OpenCV. If only the second fails, both paths share the same deviation.
            EXPECT_EQ(cv::norm(asMat(scalar.get()), asMat(vec.get()), cv::NORM_INF), 0.0) << name;
            EXPECT_EQ(cv::norm(ref, asMat(vec.get()), cv::NORM_INF), 0.0) << name;
        }
    }
}

TEST(MinImgScale, ColourShrinkGivesTheScalarPathsBytes) {
    // Odd and even widths (an odd one leaves the last column of a pair alone); factors just
    // above 1, near 2 and 3, and large; one and two destination columns; random pixels and
    // all-white ones (sums at the top of the range).
    const std::vector<std::array<int, 4>> cases = {{1281, 9, 1280, 8},    {1001, 7, 997, 5},      {1279, 720, 640, 361},
                                                   {1280, 720, 427, 240}, {1920, 1080, 427, 240}, {641, 11, 321, 6},
                                                   {1280, 720, 37, 21},   {997, 5, 83, 2},        {7, 5, 3, 2},
                                                   {9, 4, 1, 3},          {3, 4, 2, 3},           {333, 17, 101, 16}};
    for (const auto& [sw, sh, dw, dh] : cases) {
        for (const int ch : {3, 4}) {
            for (const bool white : {false, true}) {
                OwnedImage src(sw, sh, ch, TYP_UINT8), vec(dw, dh, ch, TYP_UINT8), scalar(dw, dh, ch, TYP_UINT8);
                // Every mean of a white image is 255, so weights or roundings that lose a little
                // at the top of the range would show as a lower byte.
                if (white)
                    for (int y = 0; y < sh; ++y)
                        std::memset(src.get()->data + y * src.get()->stride, 255, size_t(sw) * ch);
                else
                    randomFill(src.get(), unsigned(sw * 7 + sh + ch));
                // As in the one-channel test, the direct call lets the last argument choose the
                // path, here for pixels of three and four channels.
                ASSERT_TRUE(minimg_detail::shrinkByAreas(vec.get(), src.get()));
                ASSERT_TRUE(minimg_detail::shrinkByAreas(scalar.get(), src.get(), false));
                cv::Mat ref;
                cv::resize(asMat(src.get()), ref, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
                const std::string name = std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) +
                                         "x" + std::to_string(dh) + " x" + std::to_string(ch) + (white ? " white" : "");
                EXPECT_EQ(cv::norm(asMat(scalar.get()), asMat(vec.get()), cv::NORM_INF), 0.0) << name;
                EXPECT_EQ(cv::norm(ref, asMat(vec.get()), cv::NORM_INF), 0.0) << name;
            }
        }
    }
}

TEST(MinImgScale, ShrinkAveragesAreasAndEnlargeRepeatsNearestPixel) {
    OwnedImage src(4, 2, 1, TYP_UINT8);
    setPixels(src.get(), {10, 20, 30, 40, 50, 60, 70, 80});
    OwnedImage small(2, 1, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImage(small.get(), src.get(), QO_PIXEL), MIN_OK);
    // (10 + 20 + 50 + 60) / 4 = 35 and (30 + 40 + 70 + 80) / 4 = 55.
    EXPECT_EQ(getPixels(small.get()), std::vector<int>({35, 55}));  // means of 2 x 2 blocks
    OwnedImage big(8, 4, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImage(big.get(), src.get(), QO_PIXEL), MIN_OK);
    // Both sides double, so every source pixel fills a 2 x 2 block and no new values appear.
    EXPECT_EQ(getPixels(big.get()), std::vector<int>({10, 10, 20, 20, 30, 30, 40, 40, 10, 10, 20, 20, 30, 30, 40, 40,
                                                      50, 50, 60, 60, 70, 70, 80, 80, 50, 50, 60, 60, 70, 70, 80, 80}));
    // Sub-pixel enlarging interpolates; shrinking a random image matches OpenCV's area resize.
    OwnedImage smooth(8, 4, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImage(smooth.get(), src.get(), QO_SUBPIXEL), MIN_OK);
    // The nearest-pixel result above has exactly 10 at this place; a value strictly between 10 and
    // its neighbour 20 shows that the samples were blended, without fixing the exact weights.
    EXPECT_GT(smooth.at(1, 0), 10);
    EXPECT_LT(smooth.at(1, 0), 20);
    // The two axes differ in kind: 64 / 21 is a fractional factor, 48 / 16 is exactly 3.
    OwnedImage frame(64, 48, 3, TYP_UINT8), third(21, 16, 3, TYP_UINT8);
    randomFill(frame.get(), 5);
    ASSERT_EQ(ScaleImage(third.get(), frame.get(), QO_PIXEL), MIN_OK);
    cv::Mat ref;
    cv::resize(asMat(frame.get()), ref, cv::Size(21, 16), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(cv::norm(ref, asMat(third.get()), cv::NORM_INF), 0.0);
}

TEST(MinImgScale, ChecksTheDestinationAndHandlesMixedAxesAndNegativeStrides) {
    OwnedImage src(4, 2, 1, TYP_UINT8);
    setPixels(src.get(), {10, 20, 30, 40, 50, 60, 70, 80});
    OwnedImage wrongChannels(2, 1, 3, TYP_UINT8);
    EXPECT_EQ(ScaleImage(wrongChannels.get(), src.get(), QO_PIXEL), MIN_BAD_ARGS);
    // Narrower and taller: columns averaged in pairs, rows repeated.
    OwnedImage mixed(2, 4, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImage(mixed.get(), src.get(), QO_PIXEL), MIN_OK);
    // Each axis is handled by its own rule: (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35 across, then
    // each of the two rows is written twice.
    EXPECT_EQ(getPixels(mixed.get()), std::vector<int>({15, 35, 15, 35, 55, 75, 55, 75}));
    // The same source stored bottom-up.
    uint8_t up[8] = {50, 60, 70, 80, 10, 20, 30, 40};
    // Row 0 is the second half of the buffer, so the header describes the same picture as src and
    // must give the same means, 35 and 55.
    MinImg flipped;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&flipped, up + 4, 4, 2, 1, TYP_UINT8, -4), MIN_OK);
    OwnedImage small(2, 1, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImage(small.get(), &flipped, QO_PIXEL), MIN_OK);
    EXPECT_EQ(getPixels(small.get()), std::vector<int>({35, 55}));
    uint8_t out[16] = {};
    MinImg flippedOut;
    // A destination can be bottom-up as well: row 0 lies at out + 12 and row 3 at out. The pixels
    // are read back through the same header, so they are expected in top-down order.
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&flippedOut, out + 12, 4, 4, 1, TYP_UINT8, -4), MIN_OK);
    OwnedImage tiny(2, 2, 1, TYP_UINT8);
    setPixels(tiny.get(), {1, 2, 3, 4});
    ASSERT_EQ(ScaleImage(&flippedOut, tiny.get(), QO_PIXEL), MIN_OK);
    EXPECT_EQ(getPixels(&flippedOut), std::vector<int>({1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST(MinImgWarp, DestinationToSourceMatrixWithAndWithoutBackground) {
    OwnedImage src(4, 4, 1, TYP_UINT8);
    setPixels(src.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // dst (x, y) samples src (x + 2, y): a shift left by two columns.
    const double shift[9] = {1, 0, 2, 0, 1, 0, 0, 0, 1};
    OwnedImage withBg(4, 4, 1, TYP_UINT8), untouched(4, 4, 1, TYP_UINT8);
    const uint8_t bg = 200, keep = 77;
    ASSERT_EQ(FillMinImage(untouched.get(), &keep), MIN_OK);
    ASSERT_EQ(ProjectiveTransformImage(withBg.get(), src.get(), shift, &bg, QO_PIXEL), MIN_OK);
    // Without a background, destination pixels whose source lies outside are not written, so the
    // 77 filled in beforehand must survive there.
    ASSERT_EQ(ProjectiveTransformImage(untouched.get(), src.get(), shift, nullptr, QO_PIXEL), MIN_OK);
    EXPECT_EQ(getPixels(withBg.get()),
              std::vector<int>({3, 4, 200, 200, 7, 8, 200, 200, 11, 12, 200, 200, 15, 16, 200, 200}));
    EXPECT_EQ(getPixels(untouched.get()),
              std::vector<int>({3, 4, 77, 77, 7, 8, 77, 77, 11, 12, 77, 77, 15, 16, 77, 77}));
    // Half a pixel to the right: bilinear averages neighbours, 3 x 3 form of the matrix too.
    const double half[3][3] = {{1, 0, 0.5}, {0, 1, 0}, {0, 0, 1}};
    // The destination is only three columns wide, so its last column samples at x = 2.5, still
    // between source columns 2 and 3, and the background plays no part.
    OwnedImage sub(3, 4, 1, TYP_UINT8);
    ASSERT_EQ(ProjectiveTransformImage(sub.get(), src.get(), half, &bg, QO_SUBPIXEL), MIN_OK);
    // Destination (0, 1) falls midway between 5 and 6, which makes 5.5; the tolerance accepts
    // either rounding to a byte. The last pixel lies between 15 and 16 in the same way.
    EXPECT_NEAR(sub.at(0, 1), 5.5, 0.6);
    EXPECT_NEAR(sub.at(2, 3), 15.5, 0.6);
    // A matrix with an entry that is not a number is refused before it can produce source
    // coordinates.
    const double bad[9] = {1, 0, NAN, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(ProjectiveTransformImage(sub.get(), src.get(), bad, &bg, QO_PIXEL), MIN_BAD_ARGS);
    OwnedImage rgb(3, 4, 3, TYP_UINT8);
    EXPECT_EQ(ProjectiveTransformImage(rgb.get(), src.get(), shift, &bg, QO_PIXEL), MIN_BAD_ARGS);
}

TEST(MinImgWarp, WhiteQuadrangleComesOutBinaryWithNearestSampling) {
    OwnedImage white(40, 30, 1, TYP_UINT8), out(40, 30, 1, TYP_UINT8);
    const uint8_t w = 255, b = 0;
    ASSERT_EQ(FillMinImage(white.get(), &w), MIN_OK);
    // The last row makes the divisor 0.001 x + 0.002 y + 1, which stays between 1 and about 1.1
    // over this destination, so no point comes near a division by zero. Destination (0, 0) maps to
    // (-5, -3), outside the source.
    const double m[9] = {1.1, 0.2, -5, -0.1, 1.2, -3, 0.001, 0.002, 1};
    ASSERT_EQ(ProjectiveTransformImage(out.get(), white.get(), m, &b, QO_PIXEL), MIN_OK);
    int inside = 0;
    for (int v : getPixels(out.get())) {
        // Nearest sampling copies an existing sample or the background; blending along the
        // quadrangle's edges would give values in between.
        ASSERT_TRUE(v == 0 || v == 255);
        inside += v == 255;
    }
    // The bounds are deliberately loose: of 40 * 30 = 1200 pixels some must be background and a
    // fair part white, which rules out an all-black or all-white result.
    EXPECT_GT(inside, 100);
    EXPECT_LT(inside, 1200);
}

TEST(MinImgFilters, ColumnGaussIntoAnotherImageEqualsTheInPlaceFilter) {
    // Into another image the column smoothing runs straight from the source rows; in place it
    // goes through the two-pass buffer. Both must give the same samples, borders included. The
    // sparse images (an edge map's) leave whole blocks of columns zero next to isolated peaks.
    std::mt19937 rng(5);
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 2}, std::pair{5, 6}, std::pair{33, 40}, std::pair{75, 9}})
        for (const bool sparse : {false, true}) {
            for (const MinTyp type : {TYP_UINT8, TYP_INT16, TYP_REAL32}) {
                for (const double sigma : {0.6, 1.0, 2.5}) {
                    OwnedImage src(w, h, 2, type), out(w, h, 2, type);
                    // Bytes of samples in a row: two channels times the sample size. Both the fill
                    // and the comparison stop here, so padding never decides the outcome.
                    const int bytes = w * 2 * GetMinTypeSize(type);
                    for (int y = 0; y < h; ++y)
                        for (int i = 0; i < bytes; ++i)
                            src.img.data[y * src.img.stride + i] = sparse && rng() % 16 != 0 ? 0 : uint8_t(rng());
                    // Random bytes read as floats could be NaN or infinite, so they are
                    // overwritten with values from -1000 / 7 to 1000 / 7, about 143 either way.
                    // These are dense even in the sparse round.
                    if (type == TYP_REAL32)  // finite values only
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                for (int c = 0; c < 2; ++c)
                                    src.at<float>(x, y, c) = float(int(rng() % 2001) - 1000) / 7;
                    // The order matters: the second call smooths src onto itself and destroys the
                    // input, so the separate output has to be made first. From then on src holds
                    // the in-place result.
                    ASSERT_EQ(GaussFilterImage(out.get(), src.get(), 0, sigma, BO_VOID, nullptr), MIN_OK);
                    ASSERT_EQ(GaussFilterImage(src.get(), src.get(), 0, sigma, BO_VOID, nullptr), MIN_OK);
                    for (int y = 0; y < h; ++y)
                        EXPECT_EQ(
                            std::memcmp(out.img.data + y * out.img.stride, src.img.data + y * src.img.stride, bytes), 0)
                            << w << "x" << h << " type " << type << " sigma " << sigma << " sparse " << sparse
                            << " row " << y;
                }
            }
        }
}

TEST(MinImgFilters, MorphologyAndGaussMatchOpenCvInside) {
    OwnedImage src(20, 16, 1, TYP_UINT8), dil(20, 16, 1, TYP_UINT8), ero(20, 16, 1, TYP_UINT8);
    randomFill(src.get(), 11);
    // The two numbers are radii across and down: 0 and 2 give a window 1 wide and 2 * 2 + 1 = 5
    // high, the {1, 5} element below. The erosion's radius 1 gives 3 rows.
    ASSERT_EQ(DilateImage(dil.get(), src.get(), 0, 2, BO_VOID, nullptr), MIN_OK);
    ASSERT_EQ(ErodeImage(ero.get(), src.get(), 0, 1, BO_VOID, nullptr), MIN_OK);
    cv::Mat refD, refE;
    cv::dilate(asMat(src.get()), refD, cv::getStructuringElement(cv::MORPH_RECT, {1, 5}));
    cv::erode(asMat(src.get()), refE, cv::getStructuringElement(cv::MORPH_RECT, {1, 3}));
    // Compared over the whole image, borders included: OpenCV's default border for these
    // operations leaves outside pixels out of the maximum and minimum, and the kit must do the
    // same.
    EXPECT_EQ(cv::norm(refD, asMat(dil.get()), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(refE, asMat(ero.get()), cv::NORM_INF), 0.0);
    // Column smoothing with sigma 1 (7 taps); rows 3..12 see no border.
    OwnedImage g(20, 16, 1, TYP_UINT8);
    ASSERT_EQ(GaussFilterImage(g.get(), src.get(), 0, 1.0, BO_VOID, nullptr), MIN_OK);
    cv::Mat refG;
    // The 1 x 1 kernel of ones leaves the rows as they are, so only the columns are smoothed. The
    // reference stays in floats, unrounded; the kit's rounding to bytes may move a sample by half
    // a unit, hence 0.51 below.
    cv::sepFilter2D(asMat(src.get()), refG, CV_32F, cv::Mat::ones(1, 1, CV_64F), cv::getGaussianKernel(7, 1.0, CV_64F));
    for (int y = 3; y < 13; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_NEAR(g.at(x, y), refG.at<float>(y, x), 0.51) << x << "," << y;
    // A flat image stays flat at the borders too: the taps outside are left out, not zero.
    OwnedImage flat(5, 5, 1, TYP_UINT8), flatOut(5, 5, 1, TYP_UINT8);
    const uint8_t v = 90;
    ASSERT_EQ(FillMinImage(flat.get(), &v), MIN_OK);
    ASSERT_EQ(GaussFilterImage(flatOut.get(), flat.get(), 1.0, 1.0, BO_VOID, nullptr), MIN_OK);
    // At a border the weights that remain no longer add up to the full sum. Getting 90 everywhere
    // requires dividing by the weight actually used; the full sum would darken the edges.
    EXPECT_EQ(getPixels(flatOut.get()), std::vector<int>(25, 90));
}

TEST(MinImgHough, PrototypeSizesMatchTheTransform) {
    const int sizes[][2] = {{1, 1}, {5, 3}, {3, 5}, {16, 9}, {107, 240}};
    for (const auto& s : sizes) {
        OwnedImage src(s[0], s[1], 1, TYP_UINT8);
        ZeroFillMinImage(src.get());
        // The same integer is passed to the kit and to ximgproc, so the test relies on both
        // numbering their angle ranges alike.
        for (int range = FHT_AR_0_45; range <= FHT_AR_315_135; ++range) {
            OwnedImage hough;
            ASSERT_EQ(CloneFHTMinImagePrototype(&hough, src.get(), TYP_UINT16, range, FHT_DESKEW), MIN_OK);
            cv::Mat ref;
            cv::ximgproc::FastHoughTransform(asMat(src.get()), ref, CV_16U, range, cv::ximgproc::FHT_ADD,
                                             cv::ximgproc::HDO_DESKEW);
            EXPECT_EQ(hough.img.width, ref.cols) << s[0] << "x" << s[1] << " range " << range;
            EXPECT_EQ(hough.img.height, ref.rows) << s[0] << "x" << s[1] << " range " << range;
            // The prototype made for a range must also be accepted as that range's destination, so
            // the two calls have to agree on the size.
            EXPECT_EQ(FastHoughTransform(hough.get(), src.get(), range, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
        }
    }
}

TEST(MinImgHough, NearHorizontalSumsEqualOpenCVsTransform) {
    // Random, sparse-edge and saturating images of many shapes, against ximgproc's own transform.
    std::mt19937 rng(11);
    std::vector<std::pair<int, int>> sizes = {{1, 1},     {1, 6},     {6, 1},     {2, 2},    {3, 7},
                                              {7, 3},     {16, 16},   {17, 5},    {5, 17},   {64, 64},
                                              {107, 320}, {190, 320}, {320, 569}, {300, 300}};
    for (int i = 0; i < 24; ++i) sizes.emplace_back(1 + int(rng() % 130), 1 + int(rng() % 130));
    for (const auto& [w, h] : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            OwnedImage src(w, h, 1, TYP_UINT8);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const unsigned r = rng();
                    // Kind 0 is dense noise, kind 1 keeps about one pixel in 23, kind 2 is all
                    // white. One number is drawn per pixel for every kind, so the images of later
                    // rounds do not depend on which kinds use it.
                    src.at(x, y) = kind == 0 ? uint8_t(r & 255) : kind == 1 ? uint8_t(r % 23 == 0 ? r >> 24 : 0) : 255;
                }
            OwnedImage hough;
            ASSERT_EQ(CloneFHTMinImagePrototype(&hough, src.get(), TYP_UINT16, FHT_AR_45_135, FHT_DESKEW), MIN_OK);
            ASSERT_EQ(FastHoughTransform(hough.get(), src.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
            cv::Mat ref;
            cv::ximgproc::FastHoughTransform(asMat(src.get()), ref, CV_16U, cv::ximgproc::ARO_45_135,
                                             cv::ximgproc::FHT_ADD, cv::ximgproc::HDO_DESKEW);
            // Both sizes are asserted first, since the loop below reads the kit's image at the
            // reference's coordinates.
            ASSERT_EQ(ref.cols, hough.img.width);
            ASSERT_EQ(ref.rows, hough.img.height);
            int differing = 0;
            for (int y = 0; y < ref.rows; ++y)
                for (int x = 0; x < ref.cols; ++x) differing += ref.at<uint16_t>(y, x) != hough.at<uint16_t>(x, y);
            // White images reach the limit of a 16-bit cell: 257 * 255 is exactly 65535, so a line
            // across 320 white pixels saturates, and it must do so just as OpenCV's does.
            EXPECT_EQ(differing, 0) << w << "x" << h << " kind " << kind;
        }
    }
}

TEST(MinImgHough, PeakOfASyntheticLineGivesItsEndPoints) {
    // A line from (0, 10) to (59, 20) in a 60 x 40 edge image.
    OwnedImage edges(60, 40, 1, TYP_UINT8);
    ZeroFillMinImage(edges.get());
    // Integer rounding to the nearest row: 29 is half of 59, rounded down. At x = 2 the quotient
    // is 49 / 59 = 0, at x = 3 it is 59 / 59 = 1, and at x = 59 it is 619 / 59 = 10, so the line
    // ends at row 20.
    for (int x = 0; x < 60; ++x) edges.at(x, 10 + (x * 10 + 29) / 59) = 255;
    OwnedImage hough;
    ASSERT_EQ(CloneFHTMinImagePrototype(&hough, edges.get(), TYP_UINT16, FHT_AR_45_135, FHT_DESKEW), MIN_OK);
    ASSERT_EQ(FastHoughTransform(hough.get(), edges.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
    MinPoint best;
    int bestValue = 0;
    for (int y = 0; y < hough.img.height; ++y)
        for (int x = 0; x < hough.img.width; ++x)
            if (hough.at<uint16_t>(x, y) > bestValue) {
                bestValue = hough.at<uint16_t>(x, y);
                best = {x, y};
            }
    double maxValue = 0;
    ASSERT_EQ(GetImageValueBounds(hough.get(), nullptr, &maxValue), MIN_OK);
    // The peak found cell by cell also checks the bounds call on 16-bit images; the minimum is not
    // wanted, so null is passed for it.
    EXPECT_EQ(maxValue, bestValue);
    // All 60 points would sum to 15300; 45 of them, 11475, are asked for, because the transform's
    // stepped line does not follow the drawn one at every column.
    EXPECT_GE(bestValue, 45 * 255);  // most of the line falls into one dyadic approximation
    int seg[4];
    ASSERT_EQ(HoughPoint2Line(seg, best, edges.get(), FHT_AR_45_135, FHT_DESKEW, FHT_LINE_IGNORE_BORDERS), MIN_OK);
    const int x1 = seg[0], y1 = seg[1], x2 = seg[2], y2 = seg[3];
    // The segment spans the image width along the drawn line.
    auto lineY = [](int x) { return 10.0 + x * 10.0 / 59.0; };
    EXPECT_NEAR(y1, lineY(x1), 1.0);
    EXPECT_NEAR(y2, lineY(x2), 1.0);
    // Which end comes first is left open, so the ends are compared through their minimum and
    // maximum: the segment must run from column 0 to column 59.
    EXPECT_EQ(std::min(x1, x2), 0);
    EXPECT_EQ(std::max(x1, x2), 59);
}

TEST(MinImgHough, SixteenBitCellsSaturate) {
    // 300 rows of 255 in one column: a vertical-ish sum above 65535 stays at 65535.
    OwnedImage edges(300, 300, 1, TYP_UINT8);
    const uint8_t v = 255;
    ASSERT_EQ(FillMinImage(edges.get(), &v), MIN_OK);
    OwnedImage hough;
    ASSERT_EQ(CloneFHTMinImagePrototype(&hough, edges.get(), TYP_UINT16, FHT_AR_45_135, FHT_DESKEW), MIN_OK);
    ASSERT_EQ(FastHoughTransform(hough.get(), edges.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
    double maxValue = 0;
    ASSERT_EQ(GetImageValueBounds(hough.get(), nullptr, &maxValue), MIN_OK);
    // A full line of 300 white pixels would be 300 * 255 = 76500, more than the cell can hold.
    EXPECT_EQ(maxValue, 65535.0);
    // A 10 x 10 image is not the size the prototype call gives for this source, so the transform
    // must refuse it instead of writing a part.
    OwnedImage wrong(10, 10, 1, TYP_UINT16);
    EXPECT_EQ(FastHoughTransform(wrong.get(), edges.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_BAD_ARGS);
}

// The column smoothing's vector rows (sixteen samples held in registers, eight rounded at a time)
// against its scalar code: widths around the vector widths, several sigmas, random and all-white
// rows (sums at the top of the range).
TEST(MinImgFilters, ColumnGaussGivesTheScalarPathsValues) {
    // What counts is samples in a row, width times channels. 7 is less than one block of sixteen,
    // 16 is exactly one, 33 leaves one sample over, and 33 * 3 = 99 leaves three, so the hand-over
    // to the scalar code is covered.
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{16, 9}, std::pair{33, 20}, std::pair{100, 31}}) {
        for (const int ch : {1, 3}) {
            for (const double sigma : {0.6, 1.0, 2.5}) {
                for (const bool white : {false, true}) {
                    OwnedImage src(w, h, ch, TYP_UINT8), vec(w, h, ch, TYP_UINT8), scalar(w, h, ch, TYP_UINT8);
                    if (white)
                        for (int y = 0; y < h; ++y)
                            std::memset(src.get()->data + y * src.get()->stride, 255, size_t(w) * ch);
                    else
                        randomFill(src.get(), unsigned(w * 3 + h + ch));
                    // A sigma of 0 for the first axis switches smoothing along the rows off, which
                    // leaves the column pass alone under test.
                    ASSERT_EQ(GaussFilterImage(vec.get(), src.get(), 0.0, sigma, BO_VOID, nullptr), MIN_OK);
                    {
                        // Only the second call runs inside the scope; it ends with the braces, so
                        // the next round's first call is free to use vectors again.
                        simd::ScalarScope off;
                        ASSERT_EQ(GaussFilterImage(scalar.get(), src.get(), 0.0, sigma, BO_VOID, nullptr), MIN_OK);
                    }
                    EXPECT_EQ(cv::norm(asMat(scalar.get()), asMat(vec.get()), cv::NORM_INF), 0.0)
                        << w << "x" << h << "x" << ch << " sigma " << sigma << (white ? " white" : "");
                }
            }
        }
    }
}

// The near-horizontal transform's vector paths (saturated sums eight and sixteen cells at a time,
// columns widened and rows copied in reverse) against its scalar code, saturating images included.
TEST(MinImgHough, NearHorizontalGivesTheScalarPathsValues) {
    std::mt19937 rng(3);
    for (const auto& [w, h] : {std::pair{1, 7}, std::pair{15, 17}, std::pair{16, 16}, std::pair{45, 100},
                               std::pair{130, 61}, std::pair{300, 190}}) {
        // Of these shapes only 300 x 190 can overflow a cell when white, with 300 * 255 = 76500;
        // 130 * 255 = 33150 still fits. The smaller white images therefore check plain sums and
        // the last one the clamping.
        for (const bool saturating : {false, true}) {
            OwnedImage src(w, h, 1, TYP_UINT8);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) src.at(x, y) = saturating ? 255 : uint8_t(rng() % 7 == 0 ? rng() & 255 : 0);
            OwnedImage vec, scalar;
            ASSERT_EQ(CloneFHTMinImagePrototype(&vec, src.get(), TYP_UINT16, FHT_AR_45_135, FHT_DESKEW), MIN_OK);
            ASSERT_EQ(CloneFHTMinImagePrototype(&scalar, src.get(), TYP_UINT16, FHT_AR_45_135, FHT_DESKEW), MIN_OK);
            ASSERT_EQ(FastHoughTransform(vec.get(), src.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
            {
                simd::ScalarScope off;
                ASSERT_EQ(FastHoughTransform(scalar.get(), src.get(), FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW), MIN_OK);
            }
            // The cells are read as 16-bit values, because the prototypes were made with that
            // type; byte reads would split each sum in two.
            EXPECT_EQ(getPixels<uint16_t>(vec.get()), getPixels<uint16_t>(scalar.get()))
                << w << "x" << h << (saturating ? " saturating" : "");
        }
    }
}

TEST(MinImgFilters, BinomialBlurSpreadsAPointByItsKernelAndKeepsFlatImagesAndEdges) {
    // A point of 255 in a 7 x 7 image: each output is round(255 k[y] k[x] / 256), k = 1 4 6 4 1.
    OwnedImage point(7, 7, 1, TYP_UINT8), out(7, 7, 1, TYP_UINT8);
    std::vector<int> v(49, 0);
    // The point sits at the centre, three pixels from every edge, so a kernel reaching two pixels
    // never touches the border and no edge rule enters the result.
    v[3 * 7 + 3] = 255;
    setPixels(point.get(), v);
    ASSERT_EQ(BinomialBlurImage(out.get(), point.get()), MIN_OK);
    // The kernel is laid out over the seven positions with zeros at both ends. Its entries add up
    // to 16, so the two passes weigh 256 together; adding 128 before the shift rounds to nearest.
    // The centre is (255 * 36 + 128) >> 8 = 36.
    const int k[7] = {0, 1, 4, 6, 4, 1, 0};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(out.at(x, y), (255 * k[y] * k[x] + 128) >> 8) << x << "," << y;
    // A flat three-channel image stays as it is (its edges repeated), blurred in place.
    OwnedImage flat(5, 3, 3, TYP_UINT8);
    std::vector<int> f;
    for (int i = 0; i < 5 * 3; ++i) f.insert(f.end(), {10, 200, 255});
    setPixels(flat.get(), f);
    // With only three rows the five-tap window reaches past an edge on every row, so the values
    // hold only if edge pixels are repeated. Running in place also shows that no output is read
    // back as input.
    ASSERT_EQ(BinomialBlurImage(flat.get(), flat.get()), MIN_OK);
    EXPECT_EQ(getPixels(flat.get()), f);
    // Other types and mismatched sizes are refused.
    OwnedImage wide(8, 7, 1, TYP_UINT8), shorts(7, 7, 1, TYP_UINT16);
    EXPECT_EQ(BinomialBlurImage(wide.get(), point.get()), MIN_BAD_ARGS);
    // Source and destination are the same image here, so the sizes agree and only the 16-bit type
    // can cause the refusal.
    EXPECT_EQ(BinomialBlurImage(shorts.get(), shorts.get()), MIN_BAD_ARGS);
}
