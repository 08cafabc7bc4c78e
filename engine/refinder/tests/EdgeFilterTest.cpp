/*
 * Tests the filter that turns an image into a map of its horizontal edges, and the two row filters
 * it is built from. Small synthetic images pin down single rules, such as where an edge lands and
 * when it is erased, while random images compare the result with slower or simpler routes to the
 * same answer: a composition of library calls, a plain scan and the scalar code. The generators
 * have fixed seeds, so a failure can be repeated. The edge filter writes to a separate
 * destination; the suppression and the carpet filter change their image in place, so tests that
 * need the input later keep a copy.
 */
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/tests/TestImage.h"
#include "platform/simd/Simd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace nq::refinder {
namespace {

using testing::Pixel;
using testing::TestImage;

// The threshold is narrowed to eight bits, so pass 0 to 255; 256 would wrap to 0 without a
// warning.
LineFinder Finder(int threshold, bool components, int lines) {
    return LineFinder{LineFinderSettings{static_cast<uint8_t>(threshold), components, lines}, 0.0};
}

int CountNonZero(const MinImg& img) {
    int n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) n += Pixel(img, x, y) != 0;
    return n;
}

// A flat image has no edge, so the count must come back as the configured 2 with the chain step on
// as well as off.
TEST(EdgeFilter, FlatImage_GivesZerosAndKeepsCount) {
    for (const bool components : {false, true}) {
        for (const int channels : {1, 3, 4}) {
            const TestImage src(32, 24, channels, 120);
            // The fill of 77 and the count of -5 are values the filter can't leave by accident:
            // zeros and a 2 prove that it wrote every pixel and assigned the count.
            TestImage dst(32, 24, 1, 77);
            int count = -5;
            ASSERT_EQ(Finder(10, components, 2).EdgeFilterImage(&dst.img, src.get(), count), 0);
            EXPECT_EQ(count, 2);
            EXPECT_EQ(CountNonZero(dst.img), 0) << channels << " channels";
        }
    }
}

// Rows 0 to 9 are 40 and rows 10 to 19 are 200. The difference between rows 9 and 10 is stored in
// the lower of the two, so the edge belongs in row 10. With 0 lines configured, any count above 0
// comes from the chain: its 40 points exceed 0.2 * 40 + 1 = 9.
TEST(EdgeFilter, StepEdge_IsOneSmoothedRowBetweenTheTwoRows) {
    const TestImage src(40, 20, 3, [](int, int y) { return uint8_t(y < 10 ? 40 : 200); });
    TestImage dst(40, 20);
    int count = 0;
    ASSERT_EQ(Finder(10, true, 0).EdgeFilterImage(&dst.img, src.get(), count), 0);
    // One chain across the whole width (more than 0.2 W + 1 points) asks for one more line.
    EXPECT_EQ(count, 1);
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(Pixel(dst.img, x, 0), 0);
        EXPECT_GT(Pixel(dst.img, x, 10), 0);
        EXPECT_EQ(Pixel(dst.img, x, 10), Pixel(dst.img, 0, 10));  // no drift: redrawn with its mean
        EXPECT_GT(Pixel(dst.img, x, 10), Pixel(dst.img, x, 9));
        EXPECT_GT(Pixel(dst.img, x, 10), Pixel(dst.img, x, 11));
        // Rows 6 and 14 are four rows from the edge and must be zero, which limits how far the
        // smoothing may spread.
        for (int y : {0, 5, 6, 14, 15, 19}) EXPECT_EQ(Pixel(dst.img, x, y), 0) << x << "," << y;
    }
}

// The filter without the chain step, composed of the kit's own morphology, difference,
// channel mean, transposition and smoothing.
void KitEdgeFilter(const LineFinder& finder, const MinImg* src, MinImg* dst) {
    // The ASSERTs need a void function and return only from this helper, so the result goes out
    // through `dst`.
    const int w = src->width, h = src->height;
    testing::KitImage a, b, diff, grey, t;
    ASSERT_EQ(CloneMinImagePrototype(&a.img, src), 0);
    ASSERT_EQ(CloneMinImagePrototype(&b.img, src), 0);
    // This is a closing followed by an opening along the columns: dilate 1, erode 1, erode 1,
    // dilate 1, with the two erosions joined into one of 2. Small dark and bright details go
    // before rows are compared, while a long step keeps its place.
    ASSERT_EQ(DilateImage(&a.img, src, 0, 1, BO_VOID, nullptr), 0);
    ASSERT_EQ(ErodeImage(&b.img, &a.img, 0, 2, BO_VOID, nullptr), 0);
    ASSERT_EQ(DilateImage(&a.img, &b.img, 0, 1, BO_VOID, nullptr), 0);
    // Two regions of the same image, one row apart, so merging them gives the difference of each
    // row and the next. That leaves h - 1 rows, which is the height used from here on.
    MinImg upper, lower;
    ASSERT_EQ(GetMinImageRegion(&upper, &a.img, 0, 0, w, h - 1), 0);
    ASSERT_EQ(GetMinImageRegion(&lower, &a.img, 0, 1, w, h - 1), 0);
    ASSERT_EQ(NewMinImagePrototype(&diff.img, w, h - 1, src->channels, TYP_UINT8), 0);
    ASSERT_EQ(MergeImage(&diff.img, &upper, &lower, BIOP_ADF), 0);
    ASSERT_EQ(NewMinImagePrototype(&grey.img, w, h - 1, 1, TYP_UINT8), 0);
    ASSERT_EQ(ReduceImageChannels(&grey.img, &diff.img, COOP_AVE), 0);
    // The two filters below work along rows, but the peaks are sought down the columns, so the
    // image is turned first and turned back afterwards. They take the row count before the row
    // length, hence w and then h - 1.
    ASSERT_EQ(CloneTransposedMinImagePrototype(&t.img, &grey.img), 0);
    ASSERT_EQ(TransposeMinImage(&t.img, &grey.img), 0);
    ASSERT_EQ(finder.NonMaxSupression(t.img, w, h - 1), 0);
    // Has to follow the suppression, since it damps the single peaks left by it.
    finder.CarpetFilter(t.img, w, h - 1);
    ASSERT_EQ(TransposeMinImage(&grey.img, &t.img), 0);
    // The differences fill only h - 1 rows. Row 0 has no row above it and is cleared, and the rest
    // is written one row down through a region of `dst`, which puts an edge in the lower of its
    // two rows.
    std::memset(GetMinImageLine(dst, 0), 0, size_t(w));
    MinImg below;
    ASSERT_EQ(GetMinImageRegion(&below, dst, 0, 1, w, h - 1), 0);
    ASSERT_EQ(GaussFilterImage(&below, &grey.img, 0.0, 1.0, BO_VOID, nullptr), 0);
}

TEST(EdgeFilter, MatchesTheKitComposition_OnRandomAndBandedImages) {
    std::mt19937 rng(7);
    // 3x2 leaves one difference row, so a column is too short to hold a peak. The swapped pair
    // 64x41 and 41x64 would show a mix-up of width and height.
    for (const auto& [w, h] : {std::pair{3, 2}, std::pair{5, 4}, std::pair{17, 9}, std::pair{64, 41}, std::pair{41, 64},
                               std::pair{190, 120}}) {
        for (const int channels : {1, 2, 3, 4}) {
            for (const bool banded : {false, true}) {
                TestImage src(w, h, channels);
                // The bands are three rows high and step up one row every seven columns. The
                // largest value is 150 + 39 = 189, so the cast does not wrap.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < channels; ++c)
                            src.at(x, y, c) =
                                banded ? uint8_t(((y + x / 7) / 3 % 2) * 150 + rng() % 40) : uint8_t(rng() % 256);
                // The chain step must be off, because the composition has no counterpart for it.
                const LineFinder finder = Finder(6, false, 3);
                TestImage got(w, h), want(w, h);
                int count = 0;
                ASSERT_EQ(finder.EdgeFilterImage(&got.img, src.get(), count), 0);
                KitEdgeFilter(finder, src.get(), &want.img);
                EXPECT_EQ(got.pixels, want.pixels) << w << "x" << h << "x" << channels << (banded ? " banded" : "");
            }
        }
    }
}

TEST(EdgeFilter, EdgeChains_ShortOnesErasedLongOnesRaiseCount) {
    struct Case {
        const char* name;
        int second_edge_end;
        int lines_count;
        int count;
        bool second_kept;
    };
    // At width 60 a chain below 6.5 points is erased and one above 0.2 * 60 + 1 = 13 counts as
    // long. The expected counts are the larger of the configured lines and the long chains: one
    // long chain with 1 line stays 1, two with 1 line give 2, and two with 2 lines stay 2.
    const Case cases[] = {
        {"short second edge is erased", 5, 1, 1, false},  // 5 points < 0.1 * 60 + 0.5
        {"long second edge raises the count", 60, 1, 2, true},
        {"two long edges for two lines", 60, 2, 2, true},
    };
    for (const Case& c : cases) {
        // The step at row 10 is 160 high across the whole width. The one at row 20 is 110 high and
        // ends at second_edge_end, so only its length differs between the cases.
        const TestImage src(60, 30, 1, [&](int x, int y) {
            int v = y < 10 ? 40 : 200;
            if (y >= 20 && x < c.second_edge_end) v = 90;
            return uint8_t(v);
        });
        TestImage dst(60, 30);
        int count = 0;
        ASSERT_EQ(Finder(10, true, c.lines_count).EdgeFilterImage(&dst.img, src.get(), count), 0) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_GT(Pixel(dst.img, 2, 10), 0) << c.name;
        // Column 2 lies on the second edge even when that edge covers only columns 0 to 4.
        EXPECT_EQ(Pixel(dst.img, 2, 20) > 0, c.second_kept) << c.name;
        // Without the chain step the short edge stays.
        TestImage plain(60, 30);
        ASSERT_EQ(Finder(10, false, c.lines_count).EdgeFilterImage(&plain.img, src.get(), count), 0);
        EXPECT_EQ(count, c.lines_count);
        EXPECT_GT(Pixel(plain.img, 2, 20), 0) << c.name;
    }
}

TEST(EdgeFilter, NonMaxSupression_KeepsOnePeakPerMaximum) {
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        std::vector<int> peaks;
    };
    // The threshold is 20. In the first row the top covers columns 2 to 4, so column 3 is marked;
    // a top that reaches the end, columns 1 to 3, is marked at 2.
    const Case cases[] = {
        {"flat top thins to its middle", {0, 10, 50, 50, 50, 10, 0}, {3}},
        {"two maxima", {0, 30, 0, 30, 0}, {1, 3}},
        {"below threshold", {0, 10, 20, 10, 0}, {}},
        {"plateau up to the end", {0, 40, 40, 40}, {2}},
        {"first column is never a peak", {90, 10, 0, 0}, {}},
        {"rising to the end", {0, 25, 30, 35}, {3}},
        {"too narrow", {5, 50}, {}},
    };
    for (const Case& c : cases) {
        // Both rows hold the same data, so a slip when moving to the next row shows as a
        // difference between them.
        TestImage img(int(c.row.size()), 2);
        for (int y = 0; y < 2; ++y)
            for (size_t x = 0; x < c.row.size(); ++x) img.at(int(x), y) = c.row[x];
        ASSERT_EQ(Finder(20, false, 1).NonMaxSupression(img.ref(), 2, int(c.row.size())), 0);
        for (int y = 0; y < 2; ++y) {
            std::vector<int> got;
            for (size_t x = 0; x < c.row.size(); ++x) {
                if (img.at(int(x), y) == 255)
                    got.push_back(int(x));
                else
                    EXPECT_EQ(img.at(int(x), y), 0) << c.name;
            }
            EXPECT_EQ(got, c.peaks) << c.name;
        }
    }
}

// The suppression as a running scan: climb while the row does not fall, mark the middle of
// the top, descend while it does not rise, skip samples at or below the threshold.
std::vector<uint8_t> ScannedPeaks(const std::vector<uint8_t>& b, int t) {
    const int width = int(b.size());
    std::vector<uint8_t> out(b.size(), 0);
    // Starting at 1 keeps column 0 from being a peak, and a row of two samples never enters the
    // loop.
    int x = 1;
    while (x < width - 1) {
        if (b[x] <= t) {
            ++x;
            continue;
        }
        while (x < width - 1 && b[x + 1] >= b[x]) ++x;
        // Walks back to the left end of the plateau but stops at column 1. For {50, 50, 0} that
        // gives j = 1 and marks column 1; going on to 0 would mark (1 + 0) / 2 = 0.
        int j = x;
        while (j >= 2 && b[j - 1] == b[x]) --j;
        // The middle rounds down, so a top on columns 2 and 3 is marked at 2. The next sample is
        // lower or the row has ended, so the descent below either moves on or the scan is over.
        out[(x + j) / 2] = 255;
        while (x < width - 1 && b[x + 1] <= b[x]) ++x;
    }
    return out;
}

TEST(EdgeFilter, NonMaxSupression_EqualsTheRunningScanOnRandomRows) {
    // Few distinct values make plateaus, steps at word boundaries and runs below the threshold
    // common; widths around the 16-sample blocks and 64-bit words.
    std::mt19937 rng(3);
    for (const int width : {3, 4, 16, 17, 18, 63, 64, 65, 66, 129, 319, 568}) {
        for (const int levels : {3, 8, 256}) {
            for (const int t : {0, 2, 100}) {
                // The image is overwritten with peaks, so `rows` keeps the input for the reference
                // scan.
                TestImage img(width, 6);
                std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(size_t(width)));
                // The levels are spread over the byte range: 3 levels give 0, 127 and 254, and 8
                // levels give multiples of 36 up to 252.
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < width; ++x)
                        img.at(x, y) = rows[y][x] = uint8_t(int(rng() % levels) * (255 / (levels - 1)));
                ASSERT_EQ(Finder(t, false, 1).NonMaxSupression(img.ref(), 6, width), 0);
                for (int y = 0; y < 6; ++y) {
                    std::vector<uint8_t> got(static_cast<size_t>(width));
                    for (int x = 0; x < width; ++x) got[x] = img.at(x, y);
                    EXPECT_EQ(got, ScannedPeaks(rows[y], t))
                        << "width " << width << " levels " << levels << " threshold " << t << " row " << y;
                }
            }
        }
    }
}

TEST(EdgeFilter, CarpetFilter_DampsOnlyCrowdedPeaks) {
    struct Case {
        const char* name;
        std::vector<int> peaks;
        int width;
        std::vector<int> values;
    };
    // The root of 0.15 is about 0.387, and 255 times that is 98.76, stored as 98. The second case
    // has the same peaks and only a smaller width, so crowding is judged relative to the row
    // length.
    const Case cases[] = {
        {"crowded in a wide row", {10, 20, 30}, 300, {98, 98, 98}},  // 255 * sqrt(0.15), truncated
        {"same peaks in a narrow row", {10, 20, 30}, 30, {255, 255, 255}},
        {"single peak", {10}, 300, {255}},
        {"far apart", {10, 200}, 300, {255, 255}},
    };
    for (const Case& c : cases) {
        TestImage img(300, 1);
        for (int p : c.peaks) img.at(p, 0) = 255;
        // The image is 300 wide throughout; the width passed in decides how much of it counts as
        // the row.
        EXPECT_EQ(Finder(20, false, 1).CarpetFilter(img.ref(), 1, c.width), 0);
        for (size_t i = 0; i < c.peaks.size(); ++i) EXPECT_EQ(img.at(c.peaks[i], 0), c.values[i]) << c.name;
    }
}

// Only the sign of the status is fixed. A destination one column too narrow and a null destination
// must both return an error instead of being written to.
TEST(EdgeFilter, BadImages_AreRefused) {
    const TestImage src(10, 10, 1, 0);
    TestImage wrong_size(9, 10);
    int count = 0;
    EXPECT_LT(Finder(10, true, 1).EdgeFilterImage(&wrong_size.img, src.get(), count), 0);
    EXPECT_LT(Finder(10, true, 1).EdgeFilterImage(nullptr, src.get(), count), 0);
}

// The filter's vector paths (the column morphology's rows, the three-channel row differences, the
// runs skipped sixteen samples at a time, the slope bits) against its scalar code: widths around
// the vector widths, every channel count, with and without the edge chains.
TEST(EdgeFilter, GivesTheScalarPathsValues) {
    std::mt19937 rng(11);
    for (const auto& [w, h] :
         {std::pair{15, 9}, std::pair{16, 17}, std::pair{33, 20}, std::pair{70, 48}, std::pair{129, 64}}) {
        for (const int channels : {1, 3, 4}) {
            for (const bool components : {false, true}) {
                TestImage src(w, h, channels);
                // Bands of four rows step up every five columns, with noise on top; the largest
                // value is 140 + 59 = 199. This gives edges of many lengths, so the chain step has
                // work to do.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < channels; ++c)
                            src.at(x, y, c) = uint8_t(((y + x / 5) / 4 % 2) * 140 + rng() % 60);
                const LineFinder finder = Finder(6, components, 2);
                TestImage vector(w, h), scalar(w, h);
                int vector_count = 0, scalar_count = 0;
                ASSERT_EQ(finder.EdgeFilterImage(&vector.img, src.get(), vector_count), 0);
                {
                    // Vector code is off while this object lives. The inner braces end it before
                    // the next round, whose first call must use the vector paths again.
                    simd::ScalarScope off;
                    ASSERT_EQ(finder.EdgeFilterImage(&scalar.img, src.get(), scalar_count), 0);
                }
                EXPECT_EQ(vector.pixels, scalar.pixels) << w << "x" << h << "x" << channels << " " << components;
                EXPECT_EQ(vector_count, scalar_count);
                // Two empty results would also be equal, so this makes sure that there were edges
                // to compare.
                EXPECT_GT(CountNonZero(scalar.img), 0);
            }
        }
    }
}

}  // namespace
}  // namespace nq::refinder
