/*
 * Checks how rectangles and quadrangles of an image are replaced by a mosaic of flat cells. The
 * tests mask a gradient picture, then compare it with an unmasked copy to see which pixels changed
 * and which stayed. They cover the cell size, clipping at the image borders, the growth of the
 * area by a margin, and arguments that must be refused or ignored with the picture left as it was.
 */
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/Image.h"
#include "engine/image/tests/ImageTestUtil.h"

using nq::trellid::Image;
using nq::trellid::Quadrangle;
using nq::trellid::Rectangle;
using namespace image_test;

namespace {

// Distinct values in a block and whether every pixel of it equals the first one.
bool IsFlat(Image& img, int x0, int y0, int w, int h) {
    // The block has to lie inside the image, because At does no bounds check.
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < img.channels; ++c)
                if (At(img, x, y, c) != At(img, x0, y0, c)) return false;
    return true;
}

// Neighbours differ by 3 across and 5 down, so flattening a cell shows up as changed pixels.
// Values wrap at 256: x = 90, y = 0 gives 270, stored as 14.
Image Gradient(int w, int h, int ch) {
    return Make(w, h, ch, [](int x, int y, int c) { return (x * 3 + y * 5 + c * 40) & 255; });
}

}  // namespace

TEST(ImageMasking, NegativeMarginsThrowBeforeAnyChange) {
    Image img = Gradient(40, 30, 3);
    const auto before = Pixels(img);
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { img.MaskImageRegionRectangle(Rectangle(0, 0, 10, 10), -1); }),
              "Image::MaskImageRegionRectangle: pixel_expand must be >= 0");
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] {
                  img.MaskImageRegionQuadrangle(Quadrangle({0, 0}, {9, 0}, {9, 9}, {0, 9}), -2);
              }),
              "Image::MaskImageRegionQuadrangle: pixel_expand must be >= 0");
    EXPECT_EQ(Pixels(img), before);
}

TEST(ImageMasking, RectanglesOutsideOrEmptyLeaveTheImageAlone) {
    Image img = Gradient(40, 30, 1);
    const auto before = Pixels(img);
    // The first two start exactly at the width of 40 and the height of 30, one past the last
    // column and row. The other two have a zero and a negative side.
    const Rectangle cases[] = {Rectangle(40, 0, 10, 10), Rectangle(0, 30, 10, 10), Rectangle(5, 5, 0, 10),
                               Rectangle(5, 5, 10, -3)};
    for (const auto& r : cases) {
        img.MaskImageRegionRectangle(r, 0);
        EXPECT_EQ(Pixels(img), before) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST(ImageMasking, RectangleCellsFollowTheShortSide) {
    struct Case {
        Rectangle rect;
        int cellW, cellH;
    };
    // The short side sets the cell: 100 / 5 = 20, which gives 200 / 20 = 10 cells along the longer
    // side of the first case. A short side of 20 is split in two instead, so cells are 10 wide and
    // the long side of 40 takes 4.
    const Case cases[] = {
        {Rectangle(50, 50, 200, 100), 20, 20},  // 10 x 5 cells
        {Rectangle(0, 0, 100, 100), 20, 20},    // 5 x 5
        {Rectangle(10, 10, 40, 20), 10, 10},    // short side under 30: 2 cells across it (4 x 2)
    };
    for (const auto& c : cases) {
        Image img = Gradient(300, 200, 3);
        const auto before = Pixels(img);
        img.MaskImageRegionRectangle(c.rect, 0);
        std::set<std::vector<int>> cellValues;
        for (int y = c.rect.y; y < c.rect.y + c.rect.height; y += c.cellH)
            for (int x = c.rect.x; x < c.rect.x + c.rect.width; x += c.cellW) {
                ASSERT_TRUE(IsFlat(img, x, y, c.cellW, c.cellH)) << x << "," << y;
                cellValues.insert({At(img, x, y, 0), At(img, x, y, 1), At(img, x, y, 2)});
            }
        // More than one colour among the cells shows a mosaic and not a single fill over the whole
        // rectangle.
        EXPECT_GT(cellValues.size(), 1u);
        // Everything outside the rectangle is untouched.
        std::vector<uint8_t> copy = before;
        // A stride of 0 stands for packed rows, here 900 bytes, which matches the layout that
        // Pixels returns.
        Image untouched(copy.data(), copy.size(), 300, 200, 0, 3);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const bool inside =
                    x >= c.rect.x && x < c.rect.x + c.rect.width && y >= c.rect.y && y < c.rect.y + c.rect.height;
                if (!inside) {
                    ASSERT_EQ(At(img, x, y, 1), At(untouched, x, y, 1)) << x << "," << y;
                }
            }
    }
}

TEST(ImageMasking, RectangleLeftOfTheImageKeepsItsWidthFromColumnZero) {
    Image img = Gradient(100, 10, 1);
    const Image before(img);
    // The start moves from -10 to 0 but the width stays 30, so columns 0 to 29 are masked, not
    // just the visible 0 to 19.
    img.MaskImageRegionRectangle(Rectangle(-10, 0, 30, 10), 0);
    Image ref(before);
    bool changed = false;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x) {
            if (x >= 30) {
                ASSERT_EQ(At(img, x, y), At(ref, x, y));
            } else {
                changed |= At(img, x, y) != At(ref, x, y);
            }
        }
    EXPECT_TRUE(changed);
    // Column 29 in row 9 is the last masked pixel, so this pins the far corner of the moved
    // rectangle.
    EXPECT_NE(At(img, 29, 9), At(ref, 29, 9));
}

TEST(ImageMasking, DegenerateQuadranglesThrowTheExpandError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In order: three corners on one line, a corner that is not a number, and a square only 0.2
    // pixels wide. They must fail with and without a margin.
    const Quadrangle cases[] = {Quadrangle({0, 0}, {10, 0}, {20, 0}, {0, 10}),
                                Quadrangle({0, 0}, {nan, 0}, {10, 10}, {0, 10}),
                                Quadrangle({1, 1}, {1.2, 1}, {1.2, 1.2}, {1, 1.2})};
    for (const auto& q : cases) {
        for (int margin : {0, 3}) {
            Image img = Gradient(40, 30, 1);
            const auto before = Pixels(img);
            EXPECT_EQ(MessageOf<std::runtime_error>([&] { img.MaskImageRegionQuadrangle(q, margin); }),
                      "ExpandQuad: cannot compute projective transform for quad and pixel_expand");
            EXPECT_EQ(Pixels(img), before);
        }
    }
}

TEST(ImageMasking, QuadrangleMasksOnlyItsInsideAndOnlyWithinTheImage) {
    // A diamond that reaches past the right edge of the image.
    Image img = Gradient(120, 100, 3);
    const Image before(img);
    Image ref(before);
    // The diamond is centred on (80, 50) and reaches 50 across and 40 down. A point is inside when
    // |x - 80| / 50 + |y - 50| / 40 is below 1: (119, 11) gives 0.78 + 0.975, so it is outside.
    const Quadrangle diamond({80, 10}, {130, 50}, {80, 90}, {30, 50});
    img.MaskImageRegionQuadrangle(diamond, 0);
    // Corners of the bounding box lie outside the diamond: untouched.
    for (auto [x, y] : {std::pair{31, 11}, std::pair{119, 11}, std::pair{31, 89}, std::pair{119, 88}})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(At(img, x, y, c), At(ref, x, y, c)) << x << "," << y;
    // Outside the bounding box: untouched; inside the diamond: a mosaic with few distinct values.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(img, x, y, 0), At(ref, x, y, 0));
    std::set<int> inside;
    int changed = 0;
    // This 40 x 20 block lies wholly inside the diamond; its corner (60, 40) gives 0.4 + 0.25. Of
    // its 800 pixels more than 200 must change, and few distinct values may remain.
    for (int y = 40; y < 60; ++y)
        for (int x = 60; x < 100; ++x) {
            inside.insert(At(img, x, y, 0));
            changed += At(img, x, y, 0) != At(ref, x, y, 0);
        }
    EXPECT_LE(inside.size(), 12u);
    EXPECT_GT(changed, 200);
}

TEST(ImageMasking, QuadrangleWithMarginGrowsTheMaskedArea) {
    Image plain = Gradient(100, 100, 1), grown = Gradient(100, 100, 1);
    const Image ref = Gradient(100, 100, 1);
    const Quadrangle square({40, 40}, {60, 40}, {60, 60}, {40, 60});
    plain.MaskImageRegionQuadrangle(square, 0);
    grown.MaskImageRegionQuadrangle(square, 10);
    Image r(ref);
    // Counts differing pixels against the copy r, which exists because At needs a non-const image.
    auto countChanged = [&](Image& img) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) n += At(img, x, y) != At(r, x, y);
        return n;
    };
    EXPECT_GT(countChanged(grown), countChanged(plain));
    // Column 35 is 5 pixels left of the square's edge at 40, so a mask without margin must not
    // reach it.
    EXPECT_EQ(At(plain, 35, 50), At(r, 35, 50));
}
