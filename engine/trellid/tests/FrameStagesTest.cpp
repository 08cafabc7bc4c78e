// The per-frame stages on their own: outline statistics, rectification, the focus measure and
// the orientation heatmaps with a scripted detector.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/objed/Detector.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/trellid/detail/FocusConfidence.h"
#include "engine/trellid/detail/OrientationHeatmaps.h"
#include "engine/trellid/detail/OutlineBoundary.h"
#include "engine/trellid/detail/OutlineTracking.h"
#include "engine/trellid/detail/Rectification.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {
namespace {

using Quad = nq::quad2<double>;

// Owns a kit image for the length of a test.
struct OwnedImage {
    MinImg img;
    OwnedImage(int width, int height, int channels, MinTyp type = TYP_UINT8) {
        // ASSERT cannot be used in a constructor, so a failed allocation is recorded as a failure
        // and the test carries on.
        EXPECT_EQ(NewMinImagePrototype(&img, width, height, channels, type), 0);
        EXPECT_EQ(ZeroFillMinImage(&img), 0);
    }
    // A copy would share the pixel pointer, and both destructors would free it.
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() { FreeMinImage(&img); }
    // Points at the first channel of a pixel. The stride counts bytes and x advances by one byte
    // per channel, so this fits 8-bit images only.
    std::uint8_t* at(int x, int y) { return img.data + static_cast<std::ptrdiff_t>(y) * img.stride + x * img.channels; }
    // For one-channel TYP_REAL32 images. The row offset is in bytes, so it is added before the
    // cast and x is applied after it.
    float& heat(int x, int y) {
        return reinterpret_cast<float*>(img.data + static_cast<std::ptrdiff_t>(y) * img.stride)[x];
    }
};

// Returns an owning pointer because OwnedImage cannot be copied; callers put it in a unique_ptr.
// Values are narrowed to a byte, so one outside 0..255 wraps modulo 256.
OwnedImage* Grey(int width, int height, const std::function<int(int, int)>& value) {
    auto* image = new OwnedImage(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *image->at(x, y) = static_cast<std::uint8_t>(value(x, y));
    return image;
}

// ---------------------------------------------------------------------------------------------
// Outline statistics

TEST(OutlineTracking, FirstOutlineSeedsTheMeansAndNeverPasses) {
    std::array<double, 8> mean{}, sq{};
    std::uint64_t count = 0;
    // The track refers to these three locals, so what FoldOutline stores is read back from them.
    const OutlineTrack track{mean, sq, count};
    const OutlineCoordinates c{0.1, 0.2, 0.9, 0.2, 0.9, 0.8, 0.1, 0.8};
    EXPECT_EQ(FoldOutline(track, c, 0.5, 1.0), OutlineStability::First);
    EXPECT_EQ(count, 1u);
    // Coordinates alternate x and y, so index 3 is the y of corner 1. The first outline is taken
    // over as it is: mean 0.2, mean square 0.2 * 0.2 = 0.04.
    EXPECT_DOUBLE_EQ(mean[3], 0.2);
    EXPECT_DOUBLE_EQ(sq[3], 0.04);
}

TEST(OutlineTracking, SpreadFollowsTheFadedMeans) {
    struct Case {
        const char* name;
        double fading;
        double threshold;
        OutlineCoordinates second;
        OutlineStability expected;
    };
    const OutlineCoordinates first{0.1, 0.2, 0.9, 0.2, 0.9, 0.8, 0.1, 0.8};
    OutlineCoordinates moved = first;
    moved[4] = 0.5;  // corner 2 x: 0.9 -> 0.5, spread 0.2 with fading 0.5
    const OutlineCoordinates shifted{0.9, 0.2, 0.9, 0.8, 0.1, 0.8, 0.1, 0.2};  // same outline, renumbered
    // The moved corner's spread of 0.2 lies between the thresholds 0.19 and 0.21. Renumbering
    // takes corner 0's x from 0.1 to 0.9: mean 0.5, mean square 0.41, deviation 0.4, far above
    // 0.05. An unchanged outline has spread 0, which must lie below the threshold and not merely
    // equal it.
    const Case cases[] = {
        {"identical outline passes", 0.5, 1e-6, first, OutlineStability::Stable},
        {"threshold 0 never passes", 0.5, 0.0, first, OutlineStability::Unstable},
        {"jump above threshold", 0.5, 0.19, moved, OutlineStability::Unstable},
        {"jump below threshold", 0.5, 0.21, moved, OutlineStability::Stable},
        {"fading 0 replaces the means", 0.0, 1e-6, moved, OutlineStability::Stable},
        {"renumbered corners are a jump", 0.5, 0.05, shifted, OutlineStability::Unstable},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty track, so its second outline meets means made from the
        // first one alone.
        std::array<double, 8> mean{}, sq{};
        std::uint64_t count = 0;
        const OutlineTrack track{mean, sq, count};
        FoldOutline(track, first, c.fading, c.threshold);
        EXPECT_EQ(FoldOutline(track, c.second, c.fading, c.threshold), c.expected) << c.name;
        EXPECT_EQ(count, 2u) << c.name;
    }
}

TEST(OutlineTracking, SpreadIsTheLargestCornerDeviation) {
    // Corner 1 y: 0.2 then 0.4 with fading 0.5: mean 0.3, square mean 0.1, deviation 0.1.
    std::array<double, 8> mean{}, sq{};
    std::uint64_t count = 0;
    const OutlineTrack track{mean, sq, count};
    OutlineCoordinates c{0.1, 0.1, 0.5, 0.2, 0.5, 0.5, 0.1, 0.5};
    FoldOutline(track, c, 0.5, 1.0);
    // Only this coordinate changes. The others have no deviation, so the largest one must come
    // from here.
    c[3] = 0.4;
    FoldOutline(track, c, 0.5, 1.0);
    EXPECT_NEAR(OutlineSpread(mean, sq), 0.1, 1e-12);
    EXPECT_NEAR(mean[3], 0.3, 1e-15);
}

TEST(OutlineTracking, NormalisesByFrameSize) {
    const Quad q({100, 50}, {300, 50}, {300, 150}, {100, 150});
    // x is divided by 400 and y by 200, so corner 1 at (300, 50) becomes (0.75, 0.25). These
    // quotients are exact in binary, which allows an exact comparison.
    const OutlineCoordinates c = NormaliseOutline(q, 400, 200);
    const OutlineCoordinates expected{0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75};
    EXPECT_EQ(c, expected);
}

// ---------------------------------------------------------------------------------------------
// Rectification

TEST(Rectification, PortraitOutlineIsRenumberedToLandscape) {
    struct Case {
        const char* name;
        Quad outline;
        Quad expected;
    };
    const Quad landscape({0, 0}, {300, 0}, {300, 200}, {0, 200});
    // The midpoints of p0p1 and p2p3 are 300 apart and those of the other two sides 200, so the
    // numbering moves on by one and starts at (200, 0). For the square both distances are 200 and
    // nothing moves.
    const Quad portrait({0, 0}, {200, 0}, {200, 300}, {0, 300});
    const Quad square({0, 0}, {200, 0}, {200, 200}, {0, 200});
    const Case cases[] = {
        {"landscape kept", landscape, landscape},
        {"portrait renumbered", portrait, Quad(portrait[1], portrait[2], portrait[3], portrait[0])},
        {"square kept", square, square},
    };
    for (const auto& c : cases) {
        Quad q = c.outline;
        ToLandscapeCornerOrder(q);
        EXPECT_EQ(q, c.expected) << c.name;
    }
}

TEST(Rectification, CorrectedHeightAndTheRatiosThatCannotBeRectified) {
    struct Case {
        double ratio;
        int width;
        std::optional<int> height;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Worked heights: 400 / 1.5858 is about 252.2, plus 0.5 and truncated 252. A ratio of 1 /
    // 16.01 gives 6404, above 16 * 400 = 6400. A ratio of 300 gives 1.33 + 0.5, truncated to 1,
    // below the minimum of 2.
    const Case cases[] = {
        {1.5858, 400, 252},  // ID-1 card
        {1.0, 400, 400},
        {1.0 / 16, 400, 6400},  // the tallest allowed
        {1.0 / 16.01, 400, std::nullopt},
        {1e-300, 400, std::nullopt},  // would overflow an int
        {200.0, 400, 2},              // 2.5 truncated: the lowest allowed
        {300.0, 400, std::nullopt},
        {0.0, 400, std::nullopt},
        {-1.5, 400, std::nullopt},
        {std::nan(""), 400, std::nullopt},
        {inf, 400, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CorrectedImageHeight(c.ratio, c.width), c.height) << c.ratio;
}

TEST(Rectification, WarpsTheOutlineOntoTheCorrectedWidth) {
    // 40-pixel black and white blocks; the outline covers x 100..500, y 50..300.
    std::unique_ptr<OwnedImage> frame(Grey(640, 360, [](int x, int y) { return ((x / 40 + y / 40) % 2) * 255; }));
    Quad outline({100, 50}, {500, 50}, {500, 300}, {100, 300});
    MinImg corrected;
    ASSERT_TRUE(RectifyDocument(&corrected, &frame->img, outline, 1.6, 200));
    // 200 / 1.6 = 125. The outline is 400 by 250 and already landscape, so its corners keep their
    // numbers and both axes shrink by two.
    EXPECT_EQ(corrected.width, 200);
    EXPECT_EQ(corrected.height, 125);
    EXPECT_EQ(corrected.channels, 1);
    // Corrected (u, v) samples the frame at (100 + 2u, 50 + 2v); block centres are exact.
    for (const auto& [u, v] : {std::pair{10, 10}, std::pair{30, 10}, std::pair{10, 30}, std::pair{150, 100}}) {
        // (10, 10) samples (120, 70), blocks 3 and 1 with an even sum, so 0; (30, 10) samples
        // (160, 70), blocks 4 and 1, so 255. The image already spans 0 to 255, so the contrast
        // stretch leaves these values alone.
        const int x = 100 + 2 * u, y = 50 + 2 * v;
        EXPECT_EQ(corrected.data[v * corrected.stride + u], ((x / 40 + y / 40) % 2) * 255) << u << "," << v;
    }
    // A bare MinImg has no owner to release it, so the pixels are freed by hand.
    FreeMinImage(&corrected);
}

TEST(Rectification, CollinearOutlineOrBadRatioCannotBeRectified) {
    std::unique_ptr<OwnedImage> frame(Grey(64, 64, [](int x, int) { return x; }));
    struct Case {
        const char* name;
        Quad outline;
        double ratio;
    };
    // Each case breaks one condition: the collinear outline comes with a usable ratio, and the bad
    // ratios come with a proper rectangle.
    const Case cases[] = {
        {"three corners on a line", Quad({0, 0}, {20, 0}, {40, 0}, {0, 30}), 1.5},
        {"ratio zero", Quad({0, 0}, {40, 0}, {40, 30}, {0, 30}), 0.0},
        {"ratio NaN", Quad({0, 0}, {40, 0}, {40, 30}, {0, 30}), std::nan("")},
    };
    for (const auto& c : cases) {
        // A working copy, since RectifyDocument may renumber the outline in place and the case is
        // const.
        Quad q = c.outline;
        MinImg corrected;
        EXPECT_FALSE(RectifyDocument(&corrected, &frame->img, q, c.ratio, 32)) << c.name;
        EXPECT_EQ(corrected.data, nullptr) << c.name;
    }
}

TEST(Rectification, AutocontrastStretchesAllChannelsJointly) {
    OwnedImage image(4, 1, 3);
    // The joint range is 50 to 150, so a sample v becomes (v - 50) * 255 / 100. Stretched channel
    // by channel, the 100 at index 1 would be the brightest of its channel and become 255 instead
    // of 128.
    const std::uint8_t values[12] = {50, 100, 150, 60, 70, 80, 100, 100, 100, 150, 50, 75};
    // One flat copy is enough because the image has a single row, 4 pixels of 3 bytes.
    std::copy(values, values + 12, image.img.data);
    ASSERT_EQ(AutocontrastByChBounds(&image.img, &image.img), 0);
    EXPECT_EQ(image.img.data[0], 0);
    EXPECT_EQ(image.img.data[2], 255);
    EXPECT_EQ(image.img.data[9], 255);
    EXPECT_EQ(image.img.data[1], 128);  // 50 of 100 -> 127.5 rounded

    // One channel against three: the prototypes differ.
    OwnedImage other(4, 1, 1);
    EXPECT_EQ(AutocontrastByChBounds(&other.img, &image.img), MIN_BAD_ARGS);
    OwnedImage real(4, 1, 3, TYP_REAL32);
    EXPECT_LT(AutocontrastByChBounds(&real.img, &real.img), 0);
}

// ---------------------------------------------------------------------------------------------
// Focus confidence

// The measure by its definition: per direction, the T-th smallest bin with T = round(0.95 N).
double ReferenceFocus(const OwnedImage& image) {
    // The zone starts a quarter of the way in and spans half of each dimension, bounded so that x
    // + 1 and y + 1 stay inside the image. A width or height of 1 leaves it empty, and then the
    // lookup of bin t - 1 below would have no element; callers pass at least 2 by 2.
    const int w = image.img.width, h = image.img.height;
    const int x0 = w / 4, y0 = h / 4;
    const int zw = std::min(w / 2, w - 1 - x0), zh = std::min(h / 2, h - 1 - y0);
    std::vector<int> bins[4];
    auto g = [&](int x, int y) { return int(image.img.data[y * image.img.stride + x]); };
    // Integer arithmetic: weight 14 gives 2 * |d|, capped at 255 from a difference of 128 on.
    // Weight 10 gives about 1.43 * |d|, so a difference of 8 becomes 83 / 7 = 11.
    auto bin = [](int weight, int d) { return std::min((weight * std::abs(d) + 3) / 7, 255); };
    for (int y = y0; y < y0 + zh; ++y)
        for (int x = x0; x < x0 + zw; ++x) {
            // All four directions add one bin for each pixel of the zone, so one count and one
            // rank serve them all.
            bins[0].push_back(bin(14, g(x, y) - g(x + 1, y)));
            bins[1].push_back(bin(14, g(x, y) - g(x, y + 1)));
            bins[2].push_back(bin(10, g(x, y) - g(x + 1, y + 1)));
            bins[3].push_back(bin(10, g(x, y + 1) - g(x + 1, y)));
        }
    const auto n = bins[0].size();
    const auto t = static_cast<std::size_t>(n * 0.95 + 0.5);
    // Above the highest possible bin, so the first direction always replaces it.
    int best = 256;
    for (auto& b : bins) {
        std::sort(b.begin(), b.end());
        // The rank counts from 1 and the index from 0. Taking the minimum lets the weakest
        // direction decide, so detail in one direction alone does not score as sharp.
        best = std::min(best, b[t - 1]);
    }
    return best;
}

TEST(FocusConfidence, Cases) {
    struct Case {
        const char* name;
        int width, height;
        std::function<int(int, int)> value;
        double expected;
    };
    // The ramp 2x + 6y changes by 2 across, which gives (28 + 3) / 7 = 4, while the other
    // directions give 12, 11 and 6. The steep ramp is already clipped to 255 throughout the zone,
    // which starts at (4, 4), so every difference there is 0.
    const Case cases[] = {
        {"flat", 32, 24, [](int, int) { return 77; }, 0},
        {"one-pixel chequer: diagonals are 0", 32, 24, [](int x, int y) { return ((x + y) % 2) * 255; }, 0},
        // Horizontal 10, vertical 30, diagonal 40, anti-diagonal 20 per pixel step.
        {"ramp: the weakest direction", 32, 24, [](int x, int y) { return 2 * x + 6 * y; }, (14 * 2 + 3) / 7},
        {"steep ramp saturates the axes", 16, 16, [](int x, int y) { return std::min(255, 130 * x + 130 * y); }, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<OwnedImage> image(Grey(c.width, c.height, c.value));
        EXPECT_EQ(ComputeFocusConfidence(&image->img), c.expected) << c.name;
        EXPECT_EQ(ComputeFocusConfidence(&image->img), ReferenceFocus(*image)) << c.name;
    }
}

TEST(FocusConfidence, QuantileOfTwentyPixelsNeedsNineteen) {
    // 10 x 8: zone x 2..6, y 2..5, N = 20, T = 19. Horizontal steps of 10 except in the zone's
    // last row, where two pixels step by 20: the 19th smallest lands there.
    std::unique_ptr<OwnedImage> image(Grey(10, 8, [](int x, int y) {
        const int step = (y == 5 && x >= 5) ? 20 : 10;
        return std::min(255, x * step + 40 * y);
    }));
    EXPECT_EQ(ComputeFocusConfidence(&image->img), ReferenceFocus(*image));
    // The fixed seed repeats the same images on every run. Sizes run from 2 to 41, and at 2 by 2
    // the zone is a single pixel with N = 1 and T = 1.
    std::mt19937 rng(7);
    for (int k = 0; k < 20; ++k) {
        const int w = 2 + static_cast<int>(rng() % 40), h = 2 + static_cast<int>(rng() % 40);
        std::unique_ptr<OwnedImage> random(Grey(w, h, [&](int, int) { return static_cast<int>(rng() % 256); }));
        EXPECT_EQ(ComputeFocusConfidence(&random->img), ReferenceFocus(*random)) << w << "x" << h;
    }
}

TEST(FocusConfidence, ChannelsAreAveragedAndBlurLowersIt) {
    std::mt19937 rng(3);
    OwnedImage colour(48, 32, 3);
    OwnedImage grey(48, 32, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const auto v = static_cast<std::uint8_t>(rng() % 256);
            // All three channels hold the same value, so their average is that value and the score
            // must equal the grey image's.
            std::fill(colour.at(x, y), colour.at(x, y) + 3, v);
            *grey.at(x, y) = v;
        }
    EXPECT_EQ(ComputeFocusConfidence(&colour.img), ComputeFocusConfidence(&grey.img));
    OwnedImage blurred(48, 32, 1);
    ASSERT_EQ(GaussFilterImage(&blurred.img, &grey.img, 2.0, 0.0, BO_VOID, nullptr), 0);
    // Neighbouring pixels of random noise differ strongly and smoothing evens them out, so the
    // score has to fall below half and not just a little.
    EXPECT_LT(ComputeFocusConfidence(&blurred.img), ComputeFocusConfidence(&grey.img) / 2);
}

TEST(FocusConfidence, RefusesEmptyZonesAndOtherTypes) {
    // Half of a dimension of 1 is 0 in integer division, so no pixel is accumulated in either
    // shape.
    for (const auto& [w, h] : {std::pair{1, 20}, std::pair{20, 1}}) {
        OwnedImage image(w, h, 1);
        try {
            ComputeFocusConfidence(&image.img);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << w << "x" << h;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to check image focus: number of accumulated pixels <= 0");
        }
    }
    OwnedImage real(8, 8, 1, TYP_REAL32);
    // For a sample type that is not supported only the exception's type is pinned, not its text.
    EXPECT_THROW(ComputeFocusConfidence(&real.img), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Orientation heatmaps

TEST(OrientationHeatmaps, DetectionsScaleToTheSquareAndClipAtItsEdge) {
    struct Case {
        const char* name;
        objed::Cluster<int> detection;
        int turn;
        double ratio;
        std::optional<MinRect> expected;
    };
    // Detections read x, y, width, height, count. In the clipped case y is 1 * 1.62, rounded to 2,
    // and the height 24 * 1.62, rounded to 39; that would end at 41, so 38 remain in the 40 rows.
    // The outside case starts at 30 * 1.6 = 48.
    const Case cases[] = {
        {"even turn scales y", {4, 10, 8, 10, 1}, 0, 1.6, MinRect{4, 16, 8, 16}},
        {"odd turn scales x", {10, 4, 10, 8, 1}, 3, 1.6, MinRect{16, 4, 16, 8}},
        {"rounding past the bottom edge is clipped", {0, 1, 40, 24, 1}, 2, 1.62, MinRect{0, 2, 40, 38}},
        {"rounding past the right edge is clipped", {1, 0, 24, 40, 1}, 1, 1.62, MinRect{2, 0, 38, 40}},
        {"wholly outside", {0, 30, 10, 5, 1}, 0, 1.6, std::nullopt},
        {"empty", {5, 5, 0, 4, 1}, 1, 1.6, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rect = HeatmapRectangle(c.detection, c.turn, c.ratio, 40, 40);
        ASSERT_EQ(rect.has_value(), c.expected.has_value()) << c.name;
        // Both sides are empty here, so there are no fields to compare.
        if (!rect) continue;
        EXPECT_EQ(rect->x, c.expected->x) << c.name;
        EXPECT_EQ(rect->y, c.expected->y) << c.name;
        EXPECT_EQ(rect->width, c.expected->width) << c.name;
        EXPECT_EQ(rect->height, c.expected->height) << c.name;
    }
}

TEST(OrientationHeatmaps, AddValueMaximumAndWinner) {
    OwnedImage heatmap(10, 10, 1, TYP_REAL32);
    // Covers columns 2 to 5 and rows 3 to 4; the next rectangle covers columns 5 to 7 and rows 4
    // to 6. They share only (5, 4), where the values add up to 2.5.
    AddValueToRectOnImage(&heatmap.img, {2, 3, 4, 2}, 1.5f);
    AddValueToRectOnImage(&heatmap.img, {5, 4, 3, 3}, 1.0f);
    EXPECT_FLOAT_EQ(heatmap.heat(2, 3), 1.5f);
    EXPECT_FLOAT_EQ(heatmap.heat(5, 4), 2.5f);
    EXPECT_FLOAT_EQ(heatmap.heat(1, 3), 0.0f);
    EXPECT_FLOAT_EQ(HeatmapMaximum(&heatmap.img), 2.5f);
    // A NaN in the first cell must not hide the maximum found later.
    heatmap.heat(0, 0) = std::nanf("");
    EXPECT_FLOAT_EQ(HeatmapMaximum(&heatmap.img), 2.5f);
    // Columns 8 to 10 in an image whose last column is 9: the rectangle is refused, not clipped.
    EXPECT_THROW(AddValueToRectOnImage(&heatmap.img, {8, 8, 3, 1}, 1.0f), std::runtime_error);

    // Ties go to the lowest turn among the highest values: 1 and 2 share the top in the second
    // case, so 1 wins.
    EXPECT_EQ(WinningTurn({0, 0, 0, 0}), 0);
    EXPECT_EQ(WinningTurn({1, 2, 2, 1}), 1);
    EXPECT_EQ(WinningTurn({1, 2, 2, 3}), 3);
    const Quad q({0, 0}, {1, 0}, {1, 1}, {0, 1});
    // Corner i of the result is corner (i + turn) % 4 of the input.
    EXPECT_EQ(ShiftCorners(q, 1), Quad(q[1], q[2], q[3], q[0]));
    EXPECT_EQ(ShiftCorners(q, 3), Quad(q[3], q[0], q[1], q[2]));
}

// Answers each call with the detections scripted for that turn (calls cycle through 0..3).
class ScriptedDetector final : public objed::Detector {
public:
    std::array<objed::DetectionList, 4> per_turn;
    std::vector<std::pair<int, int>> sizes;  // width, height of every image seen
    int calls = 0;

    objed::DetectionList detect(const MinImg* image, bool) override {
        sizes.emplace_back(image->width, image->height);
        // The turn comes from the call count alone, so a frame must call detect once for each
        // turn, in the order 0 to 3. After four calls the script starts over for the next frame.
        return per_turn[calls++ % 4];
    }
    std::string type() const override { return "scripted"; }
    Detector* clone() const override { return nullptr; }
    void setImagePool(objed::ImagePool*) override {}
    void resetImagePool() override {}
    int serialize(std::ostream&) const override { return -1; }
    int serialize(nq::yajl::Emitter&) const override { return -1; }
    pb::objed::Detector serializeToProtobuf() const override { return {}; }
};

struct RecordingReporter : ResultReporterInterface {
    std::vector<MatchResult> matched;
    void DocumentMatched(const std::vector<MatchResult>& results) override {
        // A failing ASSERT leaves only this method, so the match is then not stored and later size
        // checks fail too.
        ASSERT_EQ(results.size(), 1u);
        matched.push_back(results[0]);
    }
    void SnapshotProcessed(const RecognitionResult&) override {}
};

// A session's evidence over 40 x 25 rectified images (ratio 1.6, 40 x 40 heatmaps).
struct Evidence {
    // Heat and kept images build up over the frames of one Evidence. An image holds no pixels
    // until a frame is kept for its turn.
    MinImg heatmaps[4];
    MinImg images[4];
    std::array<Quad, 4> quads{};
    std::array<double, 4> confidences{};
    std::unique_ptr<OwnedImage> corrected{Grey(40, 25, [](int x, int y) { return (x * 7 + y * 3) % 256; })};
    Quad outline{{10, 20}, {410, 20}, {410, 270}, {10, 270}};
    double ratio = 1.6;

    Evidence() {
        for (auto& h : heatmaps) {
            EXPECT_EQ(NewMinImagePrototype(&h, 40, 40, 1, TYP_REAL32), 0);
            // The first frame blends its counts into the heat already there, so the maps have to
            // start at 0.
            EXPECT_EQ(ZeroFillMinImage(&h), 0);
        }
    }
    ~Evidence() {
        for (int r = 0; r < 4; ++r) {
            FreeMinImage(&heatmaps[r]);
            FreeMinImage(&images[r]);
        }
    }
    // Hands out this object's own arrays, so what a frame changes is still there for the next
    // frame and for the test's checks.
    OrientationEvidence view() { return {heatmaps, images, quads, confidences}; }
    // Runs one frame on the evidence left by the earlier ones. Tests change outline and ratio
    // between calls to make frames differ.
    RecognitionResult frame(ScriptedDetector& detector, double fading, double threshold, double focus,
                            ResultReporterInterface* reporter) {
        return DecideOrientation(view(), {&corrected->img, outline, ratio, focus}, detector, {fading, threshold},
                                 reporter);
    }
};

TEST(OrientationHeatmaps, SteadyCountDrivesTheHeatToTheThreshold) {
    // Count 3 every frame, fading 0.5: heat 1.5, 2.25, 2.625; threshold 2.5 on the third frame.
    Evidence ev;
    ScriptedDetector detector;
    // Index 1 answers the second detect call of each frame; the last number is the count that
    // feeds the heat.
    detector.per_turn[1] = {{5, 5, 10, 10, 3}};
    RecordingReporter reporter;
    std::vector<bool> terminal;
    // Focus rises from 10 to 12, so each frame is sharper than the one kept before it and the last
    // one stays.
    for (int f = 0; f < 3; ++f) terminal.push_back(ev.frame(detector, 0.5, 2.5, 10.0 + f, &reporter).IsTerminal());
    EXPECT_EQ(terminal, (std::vector<bool>{false, false, true}));
    EXPECT_FLOAT_EQ(HeatmapMaximum(&ev.heatmaps[1]), 2.625f);
    EXPECT_FLOAT_EQ(HeatmapMaximum(&ev.heatmaps[0]), 0.0f);
    // Turn 1 kept its image from the first frame on (1.5 >= 0.5), turned: 25 x 40.
    EXPECT_EQ(ev.confidences[1], 12.0);
    EXPECT_EQ(ev.images[1].width, 25);
    EXPECT_EQ(ev.images[1].height, 40);
    // Turn 0 found nothing, so no image was kept for it.
    EXPECT_EQ(ev.images[0].data, nullptr);
    // The reporter hears of every frame, also of those that are not terminal.
    ASSERT_EQ(reporter.matched.size(), 3u);
    EXPECT_FALSE(reporter.matched[0].GetAccepted());
    EXPECT_EQ(reporter.matched[0].GetTemplateType(), "");
    EXPECT_EQ(reporter.matched[0].GetQuadrangle()[0].x, 10);
    EXPECT_TRUE(reporter.matched[2].GetAccepted());
    EXPECT_EQ(reporter.matched[2].GetTemplateType(), "id-1");
    // Odd turns see the rectified image turned: height and width exchanged.
    EXPECT_EQ(detector.sizes[0], (std::pair{40, 25}));
    EXPECT_EQ(detector.sizes[1], (std::pair{25, 40}));
}

TEST(OrientationHeatmaps, TerminalResultCarriesTheKeptImageAndShiftedOutline) {
    for (int turn = 0; turn < 4; ++turn) {
        Evidence ev;
        ScriptedDetector detector;
        // The rectangle fits both the 40 x 25 image and the turned 25 x 40 one, so the same
        // detection serves all four turns.
        detector.per_turn[turn] = {{0, 0, 20, 15, 4}};
        // With fading 0 the heat is just this frame's count, 4. It equals the threshold and must
        // already be terminal on the first frame. No reporter is needed.
        const RecognitionResult result = ev.frame(detector, 0.0, 4.0, 30.0, nullptr);
        ASSERT_TRUE(result.IsTerminal()) << turn;
        EXPECT_EQ(result.GetDocumentType(), "id-" + std::to_string(turn));
        ASSERT_EQ(result.GetMatchResults().size(), 1u);
        const Quadrangle& q = result.GetMatchResults()[0].GetQuadrangle();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(q[i].x, ev.outline[(i + turn) % 4].x) << turn;
            EXPECT_EQ(q[i].y, ev.outline[(i + turn) % 4].y) << turn;
        }
        const Image& document = result.GetImageField("document").GetValue();
        // Odd turns keep the image turned, with width and height exchanged.
        EXPECT_EQ(document.width, turn % 2 ? 25 : 40);
        EXPECT_EQ(document.height, turn % 2 ? 40 : 25);
        EXPECT_TRUE(result.GetImageField("document").IsAccepted());
    }
}

// The heat stays warm over a frame in which the check finds nothing (a wrong outline, its glare
// scoring sharp): that frame must not give the terminal result its outline and image.
TEST(OrientationHeatmaps, KeptOutlineComesFromAFrameTheCheckAccepted) {
    Evidence ev;
    ScriptedDetector found, nothing;
    found.per_turn[0] = {{0, 0, 10, 10, 4}};
    const Quad card = ev.outline, elsewhere{{60, 20}, {460, 30}, {450, 280}, {50, 270}};
    // Fading 0.5, threshold 3: heat 2, 1 (still warm), 2.5, 3.25.
    EXPECT_FALSE(ev.frame(found, 0.5, 3.0, 10.0, nullptr).IsTerminal());
    ev.outline = elsewhere;
    // Focus 40 beats the 10 kept so far, so sharpness alone would let this frame replace the image
    // and outline.
    EXPECT_FALSE(ev.frame(nothing, 0.5, 3.0, 40.0, nullptr).IsTerminal());
    ev.outline = card;
    EXPECT_FALSE(ev.frame(found, 0.5, 3.0, 5.0, nullptr).IsTerminal());
    // Focus 5 stays below the kept 10, so the terminal result must still come from the first
    // frame.
    const RecognitionResult result = ev.frame(found, 0.5, 3.0, 5.0, nullptr);
    ASSERT_TRUE(result.IsTerminal());
    EXPECT_EQ(ev.confidences[0], 10.0);
    const Quadrangle& q = result.GetMatchResults().at(0).GetQuadrangle();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i].x, card[i].x) << i;
}

TEST(OrientationHeatmaps, DecisionEdgeCases) {
    {  // No detections and a threshold <= 0: id-0 once a frame with some focus keeps an image.
        Evidence ev;
        ScriptedDetector detector;
        RecordingReporter reporter;
        const RecognitionResult blank = ev.frame(detector, 0.5, 0.0, 0.0, &reporter);
        EXPECT_FALSE(blank.IsTerminal()) << "a winning turn without a kept image is not terminal";
        ASSERT_EQ(reporter.matched.size(), 1u);
        EXPECT_FALSE(reporter.matched[0].GetAccepted());
        // The heat is still 0, which meets the threshold of 0; what changed is a focus above 0, so
        // an image is kept.
        const RecognitionResult result = ev.frame(detector, 0.5, 0.0, 5.0, &reporter);
        EXPECT_TRUE(result.IsTerminal());
        EXPECT_EQ(result.GetDocumentType(), "id-0");
    }
    {  // Fading 1: the heat never moves.
        Evidence ev;
        ScriptedDetector detector;
        detector.per_turn[0] = {{0, 0, 10, 10, 5}};
        // The new count has weight 1 - 1 = 0, so the heat stays at its starting 0, below the
        // threshold of 1.
        for (int f = 0; f < 3; ++f) EXPECT_FALSE(ev.frame(detector, 1.0, 1.0, 5.0, nullptr).IsTerminal());
        EXPECT_FLOAT_EQ(HeatmapMaximum(&ev.heatmaps[0]), 0.0f);
    }
    {  // Equal heats: the lowest turn wins.
        Evidence ev;
        ScriptedDetector detector;
        // Turn 0 is left out, so the expected id-1 shows that the lowest of the tied turns wins
        // and not simply the first turn.
        for (int r = 1; r < 4; ++r) detector.per_turn[r] = {{0, 0, 10, 10, 2}};
        EXPECT_EQ(ev.frame(detector, 0.0, 2.0, 5.0, nullptr).GetDocumentType(), "id-1");
    }
    {  // A sharper frame after a terminal one replaces the kept image; a blurrier one does not.
        Evidence ev;
        ScriptedDetector detector;
        detector.per_turn[2] = {{0, 0, 10, 10, 2}};
        // Focus 5, 9, 7 in turn: 9 replaces 5, and 7 does not replace 9.
        ev.frame(detector, 0.0, 2.0, 5.0, nullptr);
        ev.frame(detector, 0.0, 2.0, 9.0, nullptr);
        ev.frame(detector, 0.0, 2.0, 7.0, nullptr);
        EXPECT_EQ(ev.confidences[2], 9.0);
        EXPECT_EQ(ev.confidences[0], 0.0);
    }
    {  // A detection rounding past the heatmap's edge still heats every turn.
        Evidence ev;
        ScriptedDetector detector;
        ev.ratio = 1.62;
        for (int r = 0; r < 4; ++r) {
            // The long side follows the turn. Its scaled short side starts at 2 and is 39 long,
            // one past the edge at 40, and adding heat outside the map would throw.
            detector.per_turn[r] = {r % 2 ? objed::Cluster<int>(1, 0, 24, 40, 1)
                                          : objed::Cluster<int>(0, 1, 40, 24, 1)};
        }
        // A threshold of 100 keeps the frame from being terminal; only the heat matters here.
        EXPECT_NO_THROW(ev.frame(detector, 0.0, 100.0, 5.0, nullptr));
        for (int r = 0; r < 4; ++r) EXPECT_GT(HeatmapMaximum(&ev.heatmaps[r]), 0.0f) << r;
    }
}

// ---------------------------------------------------------------------------------------------
// Whether an outline bounds a card

// An RGB scene: a desk, a card lying square on it with a band printed across its top, and what a
// case adds on top.
struct CardScene {
    int width = 480, height = 320;
    std::array<int, 3> desk{120, 120, 120};
    std::array<int, 3> card{235, 235, 235};
    std::array<int, 3> band{60, 60, 160};
    // Right, bottom and band_bottom are exclusive: the card is 300 by 189 pixels and the band
    // fills rows 60 to 94.
    int left = 90, top = 60, right = 390, bottom = 249, band_bottom = 95;  // the band spans the card's width
    int corner_radius = 0;
};

bool OnCard(const CardScene& s, int x, int y) {
    if (!(x >= s.left && x < s.right && y >= s.top && y < s.bottom)) return false;
    // The clamp finds the nearest point of the card shrunk by r, and a pixel belongs to the card
    // within distance r of it. With r = 14 the corner pixel (90, 60) is compared with (104, 74):
    // 196 + 196 exceeds 196, so it is desk. With r = 0 the whole box counts.
    const int r = s.corner_radius;
    const int cx = std::clamp(x, s.left + r, s.right - 1 - r), cy = std::clamp(y, s.top + r, s.bottom - 1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Returns an owning pointer for the caller to hold. The extra function runs last for each pixel,
// so it can overwrite desk, band and card alike.
OwnedImage* Draw(const CardScene& s, const std::function<void(int, int, std::uint8_t*)>& extra = {}) {
    auto* image = new OwnedImage(s.width, s.height, 3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const bool on_card = OnCard(s, x, y);
            const auto& c = !on_card ? s.desk : y < s.band_bottom ? s.band : s.card;
            std::uint8_t* p = image->at(x, y);
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
            if (extra) extra(x, y, p);
        }
    return image;
}

// Corners run from top left to top right, bottom right and bottom left, so side 0 is the top.
Quad Box(double l, double t, double r, double b) { return Quad({l, t}, {r, t}, {r, b}, {l, b}); }

TEST(OutlineBoundary, ACardsOuterEdgeAgainstItsOutsideOnly) {
    const CardScene plain;
    // The band's grey (about 75) close to the desk's, its hue apart: only colour shows the card's top.
    CardScene hue = plain;
    // By channel mean the desk is 120 and the band 350 / 3 = 116, almost the same, while the
    // single channels differ by 70, 50 and 130.
    hue.desk = {150, 60, 150};
    hue.band = {220, 110, 20};
    CardScene faint = plain;  // a light card on light paper, its band faint too
    // Desk and card differ by only 12 in each channel, and the band lies 12 below the desk in two
    // channels and 2 above it in the third.
    faint.desk = {224, 224, 224};
    faint.card = {236, 236, 236};
    faint.band = {212, 212, 226};
    CardScene stripe = plain;  // a thin stripe along the top, narrower than the run-on extensions reach
    stripe.band_bottom = 68;
    // A card with rounded corners whose band, lit from above, fades towards the desk's grey at its
    // lower line: its ends show against the desk over the upper part of the band only.
    CardScene printed = plain;
    printed.corner_radius = 14;
    printed.band_bottom = 96;
    // Captures a copy of the scene, so it has to come after the changes to the radius and the
    // band.
    const auto faded_band = [printed](int x, int y, std::uint8_t* p) {
        if (!OnCard(printed, x, y) || y >= printed.band_bottom) return;
        // Falls from 180 in row 60 to 131 in row 95, against a desk of 120, so the contrast
        // shrinks from 60 to 11.
        const int v = 130 + 50 * (printed.band_bottom - y) / (printed.band_bottom - printed.top);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
    };
    // An ellipse around the middle of the card's top edge, 150 wide and 30 high to each side.
    // Along nearly the whole edge both card and desk turn white, which leaves no contrast there.
    const auto glare = [](int x, int y, std::uint8_t* p) {
        // A lamp's reflection clipping white over most of the card's top and the desk above it.
        if (std::hypot((x - 240) / 150.0, (y - 60) / 30.0) < 1.0) p[0] = p[1] = p[2] = 255;
    };
    // The colour band a wedge, 12 px deep at the card's right: its lower line runs from the card's top
    // left corner to a point on the right side 12 px below the card's top right corner.
    const auto wedge = [hue](int x, int y, std::uint8_t* p) {
        if (!OnCard(hue, x, y)) return;
        // The slope of 12 in 300 is cross-multiplied to stay in integers: at x = 240 the band
        // takes rows 60 to 65. Pixels below it are repainted in the card's colour, because Draw
        // has already laid the straight band.
        const auto& c = 300 * (y - hue.top) < 12 * (x - hue.left) ? hue.band : hue.card;
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k]);
    };
    struct Case {
        const char* name;
        // A reference, so the scenes must be named locals that outlive the table.
        const CardScene& scene;
        std::function<void(int, int, std::uint8_t*)> extra;
        Quad outline;
        bool bounds;
    };
    // The outlines below a band lie on a real edge between print and card, so contrast along a
    // side is not enough to accept an outline. The one inside the card has no edge under any side,
    // and the one half out of the frame starts at x = -150, where there are no pixels.
    const Case cases[] = {
        {"the card", plain, {}, Box(90, 60, 390, 249), true},
        {"the card, corners 2 px off", plain, {}, Box(92, 58, 388, 251), true},
        {"below the band", plain, {}, Box(90, 95, 390, 249), false},
        {"the card, colour-only top", hue, {}, Box(90, 60, 390, 249), true},
        {"below the colour band", hue, {}, Box(90, 95, 390, 249), false},
        {"a faint card", faint, {}, Box(90, 60, 390, 249), true},
        {"the card, a thin stripe at its top", stripe, {}, Box(90, 60, 390, 249), true},
        {"below the thin stripe", stripe, {}, Box(90, 68, 390, 249), false},
        {"a side under glare", plain, glare, Box(90, 60, 390, 249), false},
        {"half out of the frame", plain, {}, Box(-150, 60, 150, 249), false},
        {"inside the card", plain, {}, Box(150, 120, 330, 230), false},
        {"the card, rounded, its band fading", printed, faded_band, Box(90, 60, 390, 249), true},
        {"below the fading band", printed, faded_band, Box(90, 96, 390, 249), false},
        {"the card, a wedge band", hue, wedge, Box(90, 60, 390, 249), true},
        {"a corner 12 px short along its side", hue, wedge, Quad({90, 60}, {390, 72}, {390, 249}, {90, 249}), false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<OwnedImage> image(Draw(c.scene, c.extra));
        EXPECT_EQ(OutlineBoundsADocument(image->img, c.outline), c.bounds) << c.name;
    }
    // Grey alone does not show the colour band's edge against that cloth.
    std::unique_ptr<OwnedImage> image(Draw(hue));
    // Built from the plain channel mean, which leaves a step of only 4 between desk and band.
    OwnedImage grey(hue.width, hue.height, 1);
    for (int y = 0; y < hue.height; ++y)
        for (int x = 0; x < hue.width; ++x) {
            const std::uint8_t* p = image->at(x, y);
            *grey.at(x, y) = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
        }
    // Side 0 is the card's top. The same value, 0.7, splits the two measurements: the grey image
    // stays below it and the colour image reaches it.
    EXPECT_LT(MeasureOutlineSide(grey.img, Box(90, 60, 390, 249), 0).edge, 0.7);
    EXPECT_GE(MeasureOutlineSide(image->img, Box(90, 60, 390, 249), 0).edge, 0.7);
}

}  // namespace
}  // namespace nq::trellid
